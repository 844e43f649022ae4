# frozen_string_literal: true

module Xcodeproj
  module Constants
    # Object versions this layer reads and writes. Older projects are read
    # as they are; newer ones may hold object kinds whose meaning we cannot know.
    LAST_KNOWN_OBJECT_VERSION = 77
    DEFAULT_OBJECT_VERSION = 46

    # File types Xcode records for a new reference, by extension (lower case).
    FILE_TYPES_BY_EXTENSION = {
      'a' => 'archive.ar',
      'app' => 'wrapper.application',
      'appex' => 'wrapper.app-extension',
      'bundle' => 'wrapper.plug-in',
      'c' => 'sourcecode.c.c',
      'cc' => 'sourcecode.cpp.cpp',
      'cpp' => 'sourcecode.cpp.cpp',
      'cxx' => 'sourcecode.cpp.cpp',
      'dylib' => 'compiled.mach-o.dylib',
      'entitlements' => 'text.plist.entitlements',
      'framework' => 'wrapper.framework',
      'gif' => 'image.gif',
      'h' => 'sourcecode.c.h',
      'hh' => 'sourcecode.cpp.h',
      'hpp' => 'sourcecode.cpp.h',
      'hxx' => 'sourcecode.cpp.h',
      'html' => 'text.html',
      'jpeg' => 'image.jpeg',
      'jpg' => 'image.jpeg',
      'js' => 'sourcecode.javascript',
      'json' => 'text.json',
      'm' => 'sourcecode.c.objc',
      'metal' => 'sourcecode.metal',
      'mm' => 'sourcecode.cpp.objcpp',
      'modulemap' => 'sourcecode.module-map',
      'mp3' => 'audio.mp3',
      'pch' => 'sourcecode.c.h',
      'plist' => 'text.plist.xml',
      'png' => 'image.png',
      'sh' => 'text.script.sh',
      'storyboard' => 'file.storyboard',
      'strings' => 'text.plist.strings',
      'stringsdict' => 'text.plist.stringsdict',
      'swift' => 'sourcecode.swift',
      'tbd' => 'sourcecode.text-based-dylib-definition',
      'ttf' => 'file',
      'txt' => 'text',
      'wav' => 'audio.wav',
      'xcassets' => 'folder.assetcatalog',
      'xcconfig' => 'text.xcconfig',
      'xcdatamodel' => 'wrapper.xcdatamodel',
      'xcframework' => 'wrapper.xcframework',
      'xcodeproj' => 'wrapper.pb-project',
      'xib' => 'file.xib',
      'xml' => 'text.xml',
      'zip' => 'archive.zip'
    }.freeze

    # Extensions that go to the headers phase rather than the sources phase.
    HEADER_FILES_EXTENSIONS = %w[.h .hh .hpp .ipp .tpp .hxx .def .inl .inc].freeze

    SOURCE_TREES_BY_KEY = {
      absolute: '<absolute>',
      group: '<group>',
      project: 'SOURCE_ROOT',
      built_products: 'BUILT_PRODUCTS_DIR',
      developer_dir: 'DEVELOPER_DIR',
      sdk_root: 'SDKROOT'
    }.freeze

    COPY_FILES_BUILD_PHASE_DESTINATIONS = {
      absolute_path: '0',
      products_directory: '16',
      wrapper: '1',
      resources: '7',
      executables: '6',
      java_resources: '15',
      frameworks: '10',
      shared_frameworks: '11',
      shared_support: '12',
      plug_ins: '13'
    }.freeze

    PRODUCT_TYPE_UTI = {
      application: 'com.apple.product-type.application',
      framework: 'com.apple.product-type.framework',
      dynamic_library: 'com.apple.product-type.library.dynamic',
      static_library: 'com.apple.product-type.library.static',
      bundle: 'com.apple.product-type.bundle',
      unit_test_bundle: 'com.apple.product-type.bundle.unit-test',
      app_extension: 'com.apple.product-type.app-extension'
    }.freeze
  end
end
