# frozen_string_literal: true

module Xcodeproj
  module Constants
    # Object versions this layer reads and writes. Older projects are read
    # as they are; newer ones may hold object kinds whose meaning we cannot know.
    LAST_KNOWN_OBJECT_VERSION = 77
    DEFAULT_OBJECT_VERSION = 46

    # File types a new reference gets, by extension (as written, not folded
    # to lower case). The gem knows these extensions and no others; a script
    # that adds other kinds of files sets their type itself, so that it
    # behaves the same on the gem and here.
    FILE_TYPES_BY_EXTENSION = {
      # code
      'm' => 'sourcecode.c.objc',
      'cpp' => 'sourcecode.cpp.cpp',
      'h' => 'sourcecode.c.h',
      'hpp' => 'sourcecode.cpp.h',
      'pch' => 'sourcecode.c.h',
      'swift' => 'sourcecode.swift',
      'modulemap' => 'sourcecode.module',
      'sh' => 'text.script.sh',
      # libraries and bundles
      'a' => 'archive.ar',
      'dylib' => 'compiled.mach-o.dylib',
      'framework' => 'wrapper.framework',
      'bundle' => 'wrapper.plug-in',
      'app' => 'wrapper.application',
      'appex' => 'wrapper.app-extension',
      'mdimporter' => 'wrapper.cfbundle',
      'octest' => 'wrapper.cfbundle',
      'xctest' => 'wrapper.cfbundle',
      'xcodeproj' => 'wrapper.pb-project',
      'xcdatamodel' => 'wrapper.xcdatamodel',
      'zip' => 'archive.zip',
      # resources
      'xcassets' => 'folder.assetcatalog',
      'storyboard' => 'file.storyboard',
      'xib' => 'file.xib',
      'sks' => 'file.sks',
      'plist' => 'text.plist.xml',
      'strings' => 'text.plist.strings',
      'entitlements' => 'text.plist.entitlements',
      'xcconfig' => 'text.xcconfig',
      'apns' => 'text',
      'markdown' => 'text',
      'gpx' => 'text.xml',
      'png' => 'image.png',
      'gif' => 'image.gif',
      'mp3' => 'audio.mp3',
      'mov' => 'video.quicktime'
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
