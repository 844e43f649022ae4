# frozen_string_literal: true

require 'test_helper'

# The part of the gem's API our project-editing scripts rely on, checked on
# real projects from the corpus (copied to a temporary folder).
class ProjectApiTest < Minitest::Test
  include LayerTestHelper
  O = Xcodeproj::Project::Object

  def setup
    @tmp = Dir.mktmpdir
    @proj = copy_corpus_project('xcode8-objv46-helloworld', @tmp)
    @project = Xcodeproj::Project.open(@proj)
    @target = @project.targets.first
  end

  def teardown
    FileUtils.remove_entry(@tmp)
  end

  def reopen
    @project.save
    Xcodeproj::Project.open(@proj)
  end

  # Sections sorted by isa, entries sorted by id, each entry in its own isa's section.
  def assert_xcode_layout(text)
    sections = text.scan(%r{^/\* Begin (\w+) section \*/\n(.*?)^/\* End \1 section \*/}m)
    refute_empty sections
    assert_equal sections.map(&:first).sort, sections.map(&:first), 'sections in isa order'
    sections.each do |isa, body|
      entries = body.scan(/^\t\t(\w+)(?: \/\*.*?\*\/)? = \{\n?\t*isa = (\w+);/)
      assert_equal entries.map(&:first).sort, entries.map(&:first), "#{isa} entries sorted by id"
      entries.each { |id, entry_isa| assert_equal isa, entry_isa, "#{id} sits in its own section" }
    end
  end

  # ---- project level -----------------------------------------------------------

  def test_project_facts
    assert_equal '46', @project.object_version
    assert_equal '1', @project.archive_version
    assert_equal Pathname.new(@proj), @project.path
    assert_equal Pathname.new(@tmp), @project.project_dir
    assert_equal ['HelloWorld'], @project.targets.map(&:name)
    assert_equal @project.targets.to_a, @project.native_targets
    assert_equal 'com.apple.product-type.application', @target.product_type
    assert_instance_of O::PBXProject, @project.root_object
    assert_equal @project.root_object.main_group, @project.main_group
    assert_equal %w[Debug Release], @project.build_configurations.map(&:name)
    assert_equal 10, @project.files.size
    assert(@project.files.all? { |f| f.is_a?(O::PBXFileReference) })
    assert_equal @project.objects.size, @project.objects_by_uuid.size
    assert_equal %w[HelloWorld Products], @project.main_group.groups.map(&:display_name)
  end

  def test_target_attributes_are_keyed_by_target_id
    Dir.mktmpdir do |tmp|
      proj = copy_corpus_project('xcode26-objv77-ecs', tmp)
      project = Xcodeproj::Project.open(proj)
      attrs = project.root_object.attributes['TargetAttributes']
      app = project.targets.find { |t| t.name == 'ECS' }
      assert_equal '26.0', attrs[app.uuid]['CreatedOnToolsVersion']
      attrs[app.uuid]['ProvisioningStyle'] = 'Manual'
      project.save
      assert_match(/\t\t\t\t\t#{app.uuid} = \{\n\t\t\t\t\t\tCreatedOnToolsVersion = 26\.0;\n\t\t\t\t\t\tProvisioningStyle = Manual;\n/, pbxproj(proj))
    end
  end

  def test_open_failures_are_clear_and_write_nothing
    broken = pbxproj(@proj).sub('isa = PBXNativeTarget;', 'isa = PBXNativeTarget')
    cases = {
      'missing folder' => [File.join(@tmp, 'Nope.xcodeproj'), nil, /doesn't exist/],
      'missing project.pbxproj' => [File.join(@tmp, 'Empty.xcodeproj'), :empty, /project\.pbxproj is missing/],
      'syntax error' => [File.join(@tmp, 'Broken.xcodeproj'), broken, /project\.pbxproj: line \d+: expected ';'/],
      'not a project' => [File.join(@tmp, 'Plain.xcodeproj'), "// !$*UTF8*$!\n{\n\ta = b;\n}\n", /not a project file/],
      'too new' => [File.join(@tmp, 'New.xcodeproj'), pbxproj(@proj).sub('objectVersion = 46;', 'objectVersion = 78;'), /Unknown object version \(78\)/],
      'root object missing' => [File.join(@tmp, 'Rootless.xcodeproj'), pbxproj(@proj).sub(/rootObject = \w+/, 'rootObject = 000000000000000000000000'), /root object/]
    }
    # The gem only warns about a version newer than it knows; our layer refuses it.
    cases.delete('too new') if LayerTestHelper.on_gem?
    cases.each do |label, (path, content, message)|
      FileUtils.mkdir_p(path) if content
      File.binwrite(File.join(path, 'project.pbxproj'), content) if content.is_a?(String)
      before = Dir.exist?(path) ? Dir.children(path).to_h { |f| [f, File.binread(File.join(path, f))] } : {}
      error = assert_raises(StandardError, label) { Xcodeproj::Project.open(path) }
      # Our layer's messages name the fault; the gem's come from its parser.
      assert_match message, error.message, label unless LayerTestHelper.on_gem?
      after = Dir.exist?(path) ? Dir.children(path).to_h { |f| [f, File.binread(File.join(path, f))] } : {}
      assert_equal before, after, "#{label}: nothing written"
    end
  end

  def test_object_versions_46_to_77_open
    %w[46 54 56 70 77].each do |version|
      Dir.mktmpdir do |tmp|
        proj = write_project(tmp, 'V', pbxproj(@proj).sub('objectVersion = 46;', "objectVersion = #{version};"))
        assert_equal version, Xcodeproj::Project.open(proj).object_version
      end
    end
  end

  # A value the file format cannot hold fails the save before anything is
  # written: the old file stays and no temporary file is left behind.
  def test_failed_save_leaves_the_file_untouched
    layer_only!('it writes whatever it is given')
    original = pbxproj(@proj)
    settings = @target.build_configurations.first.build_settings
    [true, nil, Object.new, { 'deep' => [false] }].each do |bad|
      settings['BROKEN'] = bad
      assert_raises(TypeError, bad.inspect) { @project.save }
      assert_equal original, pbxproj(@proj)
      assert_equal ['project.pbxproj'], Dir.children(@proj)
    end
  end

  def test_arguments_in_the_locale_encoding_are_saved_as_utf8
    layer_only!('it writes the bytes as they come')
    original = pbxproj(@proj)
    settings = @target.build_settings('Release')
    settings['INFOPLIST_KEY_CFBundleDisplayName'] = '游戏'.b
    settings['BROKEN'] = "\xff".b
    assert_raises(Xcodeproj::Informative) { @project.save }
    assert_equal original, pbxproj(@proj), 'invalid text fails the save before writing'
    settings.delete('BROKEN')
    @project.save
    assert_includes pbxproj(@proj).force_encoding(Encoding::UTF_8), "INFOPLIST_KEY_CFBundleDisplayName = \"游戏\";"
  end

  # What scripts commonly hand over besides Strings: Symbol keys and numbers.
  def test_symbol_keys_and_numbers_are_written_as_text
    layer_only!('Symbol keys make it fail')
    settings = @target.build_settings('Release')
    settings[:SWIFT_VERSION] = 5.0
    settings['CURRENT_PROJECT_VERSION'] = 12
    settings['AAA_NEGATIVE'] = -1
    @project.save
    text = pbxproj(@proj)
    assert_includes text, "\t\t\t\tAAA_NEGATIVE = \"-1\";\n\t\t\t\tASSETCATALOG_COMPILER_APPICON_NAME"
    assert_includes text, "\t\t\t\tCURRENT_PROJECT_VERSION = 12;\n"
    assert_includes text, "\t\t\t\tSWIFT_VERSION = 5.0;\n"
    assert_equal '5.0', Xcodeproj::Project.open(@proj).targets.first.build_settings('Release')['SWIFT_VERSION']
  end

  def test_save_replaces_the_file_atomically_and_keeps_its_mode
    layer_only!('it leaves the file readable by its owner only')
    File.chmod(0o640, File.join(@proj, 'project.pbxproj'))
    inode = File.stat(File.join(@proj, 'project.pbxproj')).ino
    @target.build_configurations.first.build_settings['X'] = 'Y'
    @project.save
    stat = File.stat(File.join(@proj, 'project.pbxproj'))
    refute_equal inode, stat.ino, 'written through a new file and a rename'
    assert_equal 0o640, stat.mode & 0o777
    assert_equal ['project.pbxproj'], Dir.children(@proj)
  end

  # ---- groups and references -----------------------------------------------------

  def test_find_subpath
    main = @project.main_group
    hello = main.find_subpath('HelloWorld')
    assert_equal 'HelloWorld', hello.path
    assert_same hello, main['HelloWorld']
    assert_equal 'Supporting Files', main.find_subpath('HelloWorld/Supporting Files').name
    assert_equal 'main.m', main.find_subpath(%w[HelloWorld Supporting\ Files main.m]).path
    assert_same main, main.find_subpath(nil)
    assert_same hello, main.find_subpath('HelloWorld'.b), 'names in another encoding still match'
    assert_nil main.find_subpath('SDK/Ads')
    assert_equal main.children.size, @project.main_group.children.size

    ads = main.find_subpath('SDK/Ads', true)
    assert_instance_of O::PBXGroup, ads
    assert_equal 'Ads', ads.name
    assert_nil ads.path, 'created groups are name-only'
    assert_equal '<group>', ads.source_tree
    assert_same ads, main.find_subpath('SDK/Ads', true), 'second call finds the groups it made'
    assert_equal 1, main.children.count { |c| c.display_name == 'SDK' }
    assert_equal Pathname.new(@tmp), ads.real_path, 'name-only groups sit at their parent\'s folder'

    reopened = reopen
    assert_equal ads.uuid, reopened.main_group.find_subpath('SDK/Ads').uuid
  end

  def test_new_reference_file_types
    group = @project.main_group.find_subpath('SDK', true)
    {
      'a.m' => 'sourcecode.c.objc', 'a.cpp' => 'sourcecode.cpp.cpp', 'a.h' => 'sourcecode.c.h',
      'a.hpp' => 'sourcecode.cpp.h', 'a.swift' => 'sourcecode.swift', 'libX.a' => 'archive.ar',
      'X.framework' => 'wrapper.framework', 'X.bundle' => 'wrapper.plug-in', 'A.xcassets' => 'folder.assetcatalog',
      'Info.plist' => 'text.plist.xml', 'a.strings' => 'text.plist.strings', 'a.png' => 'image.png',
      'libz.dylib' => 'compiled.mach-o.dylib', 'a.entitlements' => 'text.plist.entitlements', 'a.xib' => 'file.xib',
      'a.storyboard' => 'file.storyboard', 'a.modulemap' => 'sourcecode.module', 'a.mp3' => 'audio.mp3',
      # Extensions the gem does not type (our scripts type these themselves), and case counts.
      'a.mm' => nil, 'a.c' => nil, 'a.json' => nil, 'a.txt' => nil, 'a.jpg' => nil, 'X.xcframework' => nil,
      'A.PNG' => nil, 'noext' => nil, 'a.unknownext' => nil
    }.each do |name, type|
      ref = group.new_reference(name)
      type ? assert_equal(type, ref.last_known_file_type, name) : assert_nil(ref.last_known_file_type, name)
      assert_equal name, ref.path
      assert_nil ref.name, "#{name}: no name when the path has no folder"
      assert_equal '<group>', ref.source_tree
      name.end_with?('.framework') ? assert_nil(ref.include_in_index, name) : assert_equal('1', ref.include_in_index, name)
    end
  end

  def test_new_reference_paths_and_source_trees
    sdk = @project.main_group.find_subpath('SDK', true)
    abs = File.join(@tmp, 'ZEQAllLib', 'Core', 'ZEQCore.m')
    ref = sdk.new_reference(abs)
    assert_equal 'ZEQAllLib/Core/ZEQCore.m', ref.path, 'absolute paths become relative to the group folder'
    assert_equal 'ZEQCore.m', ref.name
    assert_equal Pathname.new(abs), ref.real_path
    assert_same sdk, ref.parent

    in_hello = @project.main_group['HelloWorld'].new_file(File.join(@tmp, 'HelloWorld', 'Extra.m'))
    assert_equal 'Extra.m', in_hello.path
    assert_equal Pathname.new(File.join(@tmp, 'HelloWorld', 'Extra.m')), in_hello.real_path

    rooted = sdk.new_reference(File.join(@tmp, 'libs', 'libA.a'), :project)
    assert_equal ['SOURCE_ROOT', 'libs/libA.a'], [rooted.source_tree, rooted.path]
    assert_equal Pathname.new(File.join(@tmp, 'libs', 'libA.a')), rooted.real_path

    absolute = sdk.new_reference('/opt/sdk/libB.a', :absolute)
    assert_equal ['<absolute>', '/opt/sdk/libB.a'], [absolute.source_tree, absolute.path]
    assert_equal Pathname.new('/opt/sdk/libB.a'), absolute.real_path

    sys = sdk.new_reference('System/Library/Frameworks/UIKit.framework', :sdk_root)
    assert_equal 'SDKROOT', sys.source_tree
    assert_equal Pathname.new('${SDKROOT}/System/Library/Frameworks/UIKit.framework'), sys.real_path

    product = @project.products_group.children.first
    assert_equal Pathname.new('${BUILT_PRODUCTS_DIR}/HelloWorld.app'), product.real_path
    # "Supporting Files" is a name-only group: main.m lies in HelloWorld's folder.
    assert_equal Pathname.new(File.join(@tmp, 'HelloWorld', 'main.m')),
                 @project.main_group.find_subpath('HelloWorld/Supporting Files/main.m').real_path

    folder = sdk.new_reference(File.join(@tmp, 'game_resources'))
    folder.last_known_file_type = 'folder'
    line = reopen && pbxproj(@proj).lines.find { |l| l.include?("#{folder.uuid} /* game_resources */ = ") }
    assert_equal "\t\t#{folder.uuid} /* game_resources */ = {isa = PBXFileReference; includeInIndex = 1; lastKnownFileType = folder; path = game_resources; sourceTree = \"<group>\"; };\n", line
  end

  def test_new_group_with_path
    group = @project.main_group.new_group('Ads', File.join(@tmp, 'ios', 'Ads'))
    assert_equal ['Ads', 'ios/Ads', '<group>'], [group.name, group.path, group.source_tree]
    assert_equal Pathname.new(File.join(@tmp, 'ios', 'Ads')), group.real_path
    ref = group.new_file(File.join(@tmp, 'ios', 'Ads', 'ad.json'))
    assert_equal 'ad.json', ref.path
  end

  # ---- build phases ------------------------------------------------------------------

  def test_phases_are_found_or_created_once
    sources = @target.source_build_phase
    assert_instance_of O::PBXSourcesBuildPhase, sources
    assert_same sources, @target.source_build_phase
    assert_equal 3, sources.files.size
    assert_instance_of O::PBXFrameworksBuildPhase, @target.frameworks_build_phase
    assert_instance_of O::PBXResourcesBuildPhase, @target.resources_build_phase
    phases_before = @target.build_phases.size
    headers = @target.headers_build_phase
    assert_equal phases_before + 1, @target.build_phases.size, 'a missing headers phase is appended'
    assert_same headers, @target.headers_build_phase
    assert_equal %w[2147483647 0], [headers.build_action_mask, headers.run_only_for_deployment_postprocessing]
    assert_empty @target.copy_files_build_phases
    text = reopen && pbxproj(@proj)
    assert_includes text, "/* Begin PBXHeadersBuildPhase section */\n\t\t#{headers.uuid} /* Headers */ = {\n\t\t\tisa = PBXHeadersBuildPhase;\n" \
                          "\t\t\tbuildActionMask = 2147483647;\n\t\t\tfiles = (\n\t\t\t);\n\t\t\trunOnlyForDeploymentPostprocessing = 0;\n\t\t};\n"
    assert_xcode_layout(text)
  end

  def test_add_file_reference_avoid_duplicates
    frameworks = @target.frameworks_build_phase
    ref = @project.main_group.new_reference('libSDK.a')
    first = frameworks.add_file_reference(ref, true)
    assert_instance_of O::PBXBuildFile, first
    assert_same ref, first.file_ref
    assert_same first, frameworks.add_file_reference(ref, true)
    assert_equal 1, frameworks.files.size
    assert frameworks.include?(ref)
    assert_equal [ref], frameworks.files_references
    refute_same first, frameworks.add_file_reference(ref), 'without avoid_duplicates a second build file is made'
    assert_equal 2, frameworks.files.size
    assert_equal 2, ref.build_files.size
  end

  def test_add_file_references_splits_headers_and_sources
    group = @project.main_group.find_subpath('SDK', true)
    m = group.new_reference('ZEQ.m')
    h = group.new_reference('ZEQ.h')
    hpp = group.new_reference('ZEQ.hpp')
    existing = @project.main_group.find_subpath('HelloWorld/AppDelegate.m')
    old_bf = @target.source_build_phase.build_file(existing)
    yielded = []
    result = @target.add_file_references([m, h, hpp, existing], '-fno-objc-arc') { |bf| yielded << bf }
    assert_equal 4, result.size
    assert_equal yielded, result
    assert @target.source_build_phase.include?(m)
    assert @target.headers_build_phase.include?(h)
    assert @target.headers_build_phase.include?(hpp)
    refute @target.source_build_phase.include?(h)
    assert_same old_bf, result[3], 'a file already compiled keeps its build file'
    assert_equal({ 'COMPILER_FLAGS' => '-fno-objc-arc' }, result[0].settings)
    assert_equal 1, @target.source_build_phase.files.count { |bf| bf.file_ref.equal?(existing) }
  end

  def test_remove_from_project_takes_build_files_along
    ref = @project.main_group.find_subpath('HelloWorld/ViewController.m')
    bf = ref.build_files.first
    refute_nil bf
    phase = @target.source_build_phase
    ref.remove_from_project
    refute phase.files.include?(bf)
    assert_nil @project.objects_by_uuid[ref.uuid]
    assert_nil @project.objects_by_uuid[bf.uuid]
    refute_includes @project.main_group['HelloWorld'].children.to_a, ref
    reopened = reopen
    text = pbxproj(@proj)
    refute_includes text, ref.uuid
    refute_includes text, bf.uuid
    assert_equal 2, reopened.targets.first.source_build_phase.files.size
    assert_xcode_layout(text)
  end

  def test_removing_from_a_phase_keeps_the_reference
    ref = @project.main_group.find_subpath('HelloWorld/ViewController.m')
    phase = @target.source_build_phase
    phase.remove_file_reference(ref)
    refute phase.include?(ref)
    assert_same ref, @project.objects_by_uuid[ref.uuid]
    assert_empty ref.build_files

    other = @project.main_group.find_subpath('HelloWorld/AppDelegate.m')
    bf = phase.build_file(other)
    phase.remove_build_file(bf)
    assert_nil @project.objects_by_uuid[bf.uuid]
    assert_same other, @project.objects_by_uuid[other.uuid]
    assert_equal 1, phase.files.size
  end

  def test_removing_a_variant_group_takes_its_build_file_along
    storyboard = @project.main_group.find_subpath('HelloWorld/Main.storyboard')
    assert_instance_of O::PBXVariantGroup, storyboard
    resources = @target.resources_build_phase
    bf = resources.build_file(storyboard)
    refute_nil bf
    localized = storyboard.children.to_a
    storyboard.remove_from_project
    assert_nil @project.objects_by_uuid[bf.uuid]
    refute resources.files.include?(bf)
    localized.each { |ref| assert_nil @project.objects_by_uuid[ref.uuid], 'its localized files go with it' }
    assert(resources.files.all?(&:file_ref), 'no build file is left pointing at nothing')
  end

  def test_removing_a_group_removes_what_only_it_held
    layer_only!('it keeps what only a removed group held')
    group = @project.main_group.find_subpath('SDK/Inner', true)
    loose = group.new_reference('loose.txt')
    built = group.new_reference('built.m')
    @target.source_build_phase.add_file_reference(built)
    sdk = @project.main_group['SDK']
    sdk.remove_from_project
    assert_nil @project.objects_by_uuid[group.uuid]
    assert_nil @project.objects_by_uuid[loose.uuid]
    assert_same built, @project.objects_by_uuid[built.uuid], 'still used by a build phase'
    assert_nil @project.main_group['SDK']
  end

  def test_embed_frameworks_copy_phase
    ref = @project.main_group.find_subpath('SDK', true).new_reference('ZEQAds.framework')
    @target.frameworks_build_phase.add_file_reference(ref, true)
    embed = @target.new_copy_files_build_phase('Embed Frameworks')
    embed.symbol_dst_subfolder_spec = :frameworks
    assert_equal '10', embed.dst_subfolder_spec
    assert_equal :frameworks, embed.symbol_dst_subfolder_spec
    assert_equal 'Embed Frameworks', embed.name
    assert_equal [embed], @target.copy_files_build_phases
    bf = embed.add_file_reference(ref, true)
    bf.settings = { 'ATTRIBUTES' => %w[CodeSignOnCopy RemoveHeadersOnCopy] }
    assert_raises(RuntimeError) { embed.symbol_dst_subfolder_spec = :nowhere }

    reopened = reopen
    text = pbxproj(@proj)
    assert_includes text, "\t\t#{bf.uuid} /* ZEQAds.framework in Embed Frameworks */ = {isa = PBXBuildFile; fileRef = #{ref.uuid} /* ZEQAds.framework */; " \
                          "settings = {ATTRIBUTES = (CodeSignOnCopy, RemoveHeadersOnCopy, ); }; };\n"
    assert_includes text, "/* Begin PBXCopyFilesBuildPhase section */\n\t\t#{embed.uuid} /* Embed Frameworks */ = {\n\t\t\tisa = PBXCopyFilesBuildPhase;\n" \
                          "\t\t\tbuildActionMask = 2147483647;\n\t\t\tdstPath = \"\";\n\t\t\tdstSubfolderSpec = 10;\n\t\t\tfiles = (\n" \
                          "\t\t\t\t#{bf.uuid} /* ZEQAds.framework in Embed Frameworks */,\n\t\t\t);\n\t\t\tname = \"Embed Frameworks\";\n" \
                          "\t\t\trunOnlyForDeploymentPostprocessing = 0;\n\t\t};\n/* End PBXCopyFilesBuildPhase section */\n"
    assert_includes text, "\t\t\t\t#{embed.uuid} /* Embed Frameworks */,\n"
    assert_xcode_layout(text)
    again = reopened.targets.first.copy_files_build_phases.first
    assert_equal({ 'ATTRIBUTES' => %w[CodeSignOnCopy RemoveHeadersOnCopy] }, again.files.first.settings)
  end

  # Xcode 26 writes the destination by name; an existing embed phase in that
  # form must still be recognised (or scripts would add a second one).
  def test_copy_phase_with_a_named_destination
    layer_only!('it does not know the named form')
    text = pbxproj(@proj)
    text = text.sub("/* End PBXBuildFile section */\n",
                    "/* End PBXBuildFile section */\n\n/* Begin PBXCopyFilesBuildPhase section */\n" \
                    "\t\tAAAAAAAAAAAAAAAAAAAAAAA1 /* Embed Frameworks */ = {\n\t\t\tisa = PBXCopyFilesBuildPhase;\n" \
                    "\t\t\tbuildActionMask = 2147483647;\n\t\t\tdstPath = \"\";\n\t\t\tdstSubfolder = Frameworks;\n" \
                    "\t\t\tfiles = (\n\t\t\t);\n\t\t\tname = \"Embed Frameworks\";\n\t\t\trunOnlyForDeploymentPostprocessing = 0;\n" \
                    "\t\t};\n/* End PBXCopyFilesBuildPhase section */\n")
    text = text.sub(/(buildPhases = \(\n(?:\t+\w+ \/\* \w+ \*\/,\n)+)/) { "#{Regexp.last_match(1)}\t\t\t\tAAAAAAAAAAAAAAAAAAAAAAA1 /* Embed Frameworks */,\n" }
    File.binwrite(File.join(@proj, 'project.pbxproj'), text)
    project = Xcodeproj::Project.open(@proj)
    phase = project.targets.first.copy_files_build_phases.first
    refute_nil phase
    assert_equal ['10', :frameworks], [phase.dst_subfolder_spec, phase.symbol_dst_subfolder_spec]
    phase.symbol_dst_subfolder_spec = :frameworks
    project.save
    assert_equal text, pbxproj(@proj), 'the named form is kept'
    phase.symbol_dst_subfolder_spec = :resources
    assert_equal ['7', nil], [phase.raw['dstSubfolderSpec'], phase.raw['dstSubfolder']]
  end

  # ---- build settings ------------------------------------------------------------------

  def test_build_settings_edits_are_written_sorted_and_quoted
    debug = @target.build_settings('Debug')
    assert_same debug, @target.build_configurations.find { |c| c.name == 'Debug' }.build_settings
    assert_nil @target.build_settings('Nope')
    @target.build_configurations.each do |config|
      config.build_settings['LIBRARY_SEARCH_PATHS'] = ['$(inherited)', '$(PROJECT_DIR)/ZEQAllLib']
      config.build_settings['CODE_SIGN_STYLE'] = 'Manual'
      config.build_settings['AAA_FIRST'] = 'x y'
      config.build_settings.delete('LD_RUNPATH_SEARCH_PATHS')
    end
    reopened = reopen
    text = pbxproj(@proj)
    assert_includes text, "\t\t\tbuildSettings = {\n\t\t\t\tAAA_FIRST = \"x y\";\n\t\t\t\tASSETCATALOG_COMPILER_APPICON_NAME = AppIcon;\n"
    assert_includes text, "\t\t\t\tLIBRARY_SEARCH_PATHS = (\n\t\t\t\t\t\"$(inherited)\",\n\t\t\t\t\t\"$(PROJECT_DIR)/ZEQAllLib\",\n\t\t\t\t);\n"
    assert_includes text, "\t\t\t\tCODE_SIGN_STYLE = Manual;\n"
    refute_match(/LD_RUNPATH_SEARCH_PATHS/, text)
    assert_equal ['$(inherited)', '$(PROJECT_DIR)/ZEQAllLib'], reopened.targets.first.build_settings('Release')['LIBRARY_SEARCH_PATHS']
  end

  def test_resolved_build_setting_shape
    project_debug = @project.build_settings('Debug')
    project_debug['OTHER_LDFLAGS'] = ['-ObjC', '-lz']
    project_debug['GCC_PREPROCESSOR_DEFINITIONS'] = 'P=1'
    debug = @target.build_settings('Debug')
    release = @target.build_settings('Release')
    debug['OTHER_LDFLAGS'] = ['$(inherited)', '-lc++']
    release['OTHER_LDFLAGS'] = '-lsqlite3'
    debug['GCC_PREPROCESSOR_DEFINITIONS'] = '$(inherited) T=1'
    release['GCC_PREPROCESSOR_DEFINITIONS'] = '${inherited} T=2'

    assert_equal({ 'Debug' => 'com.51work6.HelloWorld', 'Release' => 'com.51work6.HelloWorld' },
                 @target.resolved_build_setting('PRODUCT_BUNDLE_IDENTIFIER'))
    assert_equal({ 'Debug' => ['-ObjC', '-lz', '-lc++'], 'Release' => '-lsqlite3' }, @target.resolved_build_setting('OTHER_LDFLAGS'))
    # Without a project value to inherit, the reference stays as it is.
    assert_equal({ 'Debug' => 'P=1 T=1', 'Release' => '${inherited} T=2' }, @target.resolved_build_setting('GCC_PREPROCESSOR_DEFINITIONS'))
    assert_equal({ 'Debug' => nil, 'Release' => nil }, @target.resolved_build_setting('NOT_SET_ANYWHERE'))
    assert_equal({ 'Debug' => 'YES', 'Release' => 'NO' }, @target.resolved_build_setting('ENABLE_TESTABILITY').transform_values { |v| v || 'NO' })
  end

  def test_resolved_build_setting_against_xcconfig
    release = @target.build_settings('Release')
    release['PRODUCT_BUNDLE_IDENTIFIER'] = 'com.studio.$(PRODUCT_NAME:rfc1034identifier).$(SUFFIX)'
    release['SUFFIX'] = '${CONFIGURATION}_$(MISSING_NAME)'
    release['LOOP'] = 'a$(LOOP)'
    release['PATHS'] = ['$(SRCROOT)/lib', '$(inherited)']
    @project.build_settings('Release')['PATHS'] = '/project/level'
    xcconfig = File.join(@tmp, 'Base.xcconfig')
    File.write(xcconfig, "// base\nFROM_XCCONFIG = yes // trailing\nSUFFIX = ignored\n")
    ref = @project.main_group.new_reference(xcconfig)
    @target.build_configurations.find { |c| c.name == 'Release' }.base_configuration_reference = ref

    resolved = @target.resolved_build_setting('PRODUCT_BUNDLE_IDENTIFIER', true)
    assert_equal 'com.studio.$(PRODUCT_NAME:rfc1034identifier).Release_', resolved['Release']
    assert_equal 'com.51work6.HelloWorld', resolved['Debug']
    assert_equal({ 'Debug' => nil, 'Release' => nil }, @target.resolved_build_setting('LOOP', true), 'self reference')
    assert_equal ["#{@tmp}/lib", '/project/level'], @target.resolved_build_setting('PATHS', true)['Release']
    assert_equal({ 'Debug' => nil, 'Release' => 'yes' }, @target.resolved_build_setting('FROM_XCCONFIG', true))
  end

  # ---- writing changes the way Xcode does --------------------------------------------

  def test_new_ids_are_24_upper_hex_and_unique
    ids = Array.new(200) { @project.new(O::PBXGroup).uuid }
    assert(ids.all? { |id| id.match?(/\A[0-9A-F]{24}\z/) })
    assert_equal ids.size, ids.uniq.size
    assert_empty ids & pbxproj(@proj).scan(/[0-9A-F]{24}/)
  end

  # After a set of typical script edits the project reads back with the same
  # objects and data, and saving it again changes nothing.
  def test_changed_project_reopens_with_the_same_objects
    layer_only!('its objects have no raw data to compare')
    group = @project.main_group.find_subpath('ZEQAllLib/Core', true)
    ref = group.new_reference(File.join(@tmp, 'ZEQAllLib', 'Core', 'ZEQ.mm'))
    @target.add_file_references([ref])
    lib = group.new_reference('libZEQ.a')
    @target.frameworks_build_phase.add_file_reference(lib, true)
    @target.resources_build_phase.add_file_reference(@project.main_group.new_reference('ad.json'), true)
    @project.main_group.find_subpath('HelloWorld/Supporting Files/main.m').remove_from_project
    @target.build_configurations.each { |c| c.build_settings['OTHER_LDFLAGS'] = ['$(inherited)', '-ObjC'] }
    @project.root_object.attributes['TargetAttributes'] = { @target.uuid => { 'DevelopmentTeam' => 'ABCDE12345' } }

    reopened = reopen
    first_save = pbxproj(@proj)
    assert_equal @project.objects_by_uuid.keys.sort, reopened.objects_by_uuid.keys.sort
    @project.objects_by_uuid.each do |uuid, obj|
      other = reopened.objects_by_uuid[uuid]
      assert_equal obj.class, other.class, uuid
      assert_equal obj.raw, other.raw, "#{uuid} (#{obj.isa})"
    end
    reopened.save
    assert_equal first_save, pbxproj(@proj), 'a second save of the reopened project is identical'
    assert_xcode_layout(first_save)
    assert_includes first_save, "/* ZEQ.mm in Sources */ = {isa = PBXBuildFile; fileRef = #{ref.uuid} /* ZEQ.mm */; };"
    assert_includes first_save, "\t\t\t\t\t#{@target.uuid} = {\n\t\t\t\t\t\tDevelopmentTeam = ABCDE12345;\n"
  end

  def test_removing_a_target_drops_its_target_attributes
    layer_only!('it keeps the attributes and dependencies of a removed target')
    Dir.mktmpdir do |tmp|
      proj = copy_corpus_project('xcode26-objv77-ecs', tmp)
      project = Xcodeproj::Project.open(proj)
      tests = project.targets.find { |t| t.name == 'ECSTests' }
      tests.remove_from_project
      assert_equal ['ECS'], project.targets.map(&:name)
      refute project.root_object.attributes['TargetAttributes'].key?(tests.uuid)
      project.save
      reopened = Xcodeproj::Project.open(proj)
      assert_equal ['ECS'], reopened.targets.map(&:name)
      refute_includes pbxproj(proj), tests.uuid
    end
  end

  # ---- other corpus shapes ----------------------------------------------------------

  def test_unity_project
    Dir.mktmpdir do |tmp|
      project = Xcodeproj::Project.open(copy_corpus_project('unity-2021.3', tmp))
      assert_equal ['Unity-iPhone', 'Unity-iPhone Tests', 'UnityFramework'], project.targets.map(&:name)
      framework = project.targets.find { |t| t.name == 'UnityFramework' }
      assert_equal 'com.apple.product-type.framework', framework.product_type
      refute_empty framework.headers_build_phase.files
      app = project.targets.first
      embed = app.copy_files_build_phases.find { |p| p.dst_subfolder_spec == '10' }
      assert_equal 'Embed Frameworks', embed.name
      assert_equal({ 'ATTRIBUTES' => %w[CodeSignOnCopy RemoveHeadersOnCopy] }, embed.files.first.settings)
      variant = project.objects.find { |o| o.is_a?(O::PBXVariantGroup) }
      assert_equal 'InfoPlist.strings', variant.display_name
    end
  end

  def test_synchronized_folders_and_packages
    Dir.mktmpdir do |tmp|
      project = Xcodeproj::Project.open(copy_corpus_project('xcode26-objv77-ecs', tmp))
      folder = project.main_group.children.find { |c| c.display_name == 'ECS' }
      assert_instance_of O::PBXFileSystemSynchronizedRootGroup, folder
      assert_equal Pathname.new(File.join(tmp, 'ECS')), folder.real_path unless LayerTestHelper.on_gem?
      app = project.targets.find { |t| t.name == 'ECS' }
      assert_equal [folder], app.file_system_synchronized_groups.to_a
      bf = app.frameworks_build_phase.files.first
      assert_nil bf.file_ref
      assert_equal 'RealityKitContent', bf.product_ref.product_name
    end
  end
end

class ProjectApiMoveTest < Minitest::Test
  include LayerTestHelper

  # Moving an item is a delete from one list and an add to another; the item
  # and everything under it must survive the moment in between.
  def test_moving_references_and_groups_between_groups
    Dir.mktmpdir do |tmp|
      proj = copy_corpus_project('xcode8-objv46-helloworld', tmp)
      project = Xcodeproj::Project.open(proj)
      main = project.main_group
      supporting = main.find_subpath('HelloWorld/Supporting Files')
      main_m = supporting.children.first
      bf = main_m.build_files.first
      sdk = main.find_subpath('SDK', true)

      supporting.children.delete(main_m)
      sdk.children << main_m
      main['HelloWorld'].children.delete(supporting)
      sdk.children << supporting

      project.save
      reopened = Xcodeproj::Project.open(proj)
      moved = reopened.main_group.find_subpath('SDK/main.m')
      assert_equal main_m.uuid, moved.uuid
      assert_equal [bf.uuid], moved.build_files.map(&:uuid)
      assert_equal supporting.uuid, reopened.main_group.find_subpath('SDK/Supporting Files').uuid
      assert_nil reopened.main_group.find_subpath('HelloWorld/Supporting Files')
      ids = File.binread(File.join(proj, 'project.pbxproj')).scan(/^\t\t([0-9A-F]{24})/).flatten
      referenced = File.binread(File.join(proj, 'project.pbxproj')).scan(/\b([0-9A-F]{24})\b/).flatten.uniq
      assert_empty referenced - ids, 'no id points at a missing object'
    end
  end
end

class DetachedObjectsTest < Minitest::Test
  include LayerTestHelper

  # A group taken out of its parent and never put back leaves the project
  # with everything only it held; what a build phase still uses stays.
  def test_objects_let_go_are_not_written
    layer_only!('it writes what only a group taken out held')
    Dir.mktmpdir do |tmp|
      proj = copy_corpus_project('xcode8-objv46-helloworld', tmp)
      project = Xcodeproj::Project.open(proj)
      hello = project.main_group['HelloWorld']
      supporting = hello['Supporting Files']
      main_m = supporting.children.first
      info = hello.children.find { |c| c.display_name == 'Info.plist' }
      hello.children.delete(supporting)
      project.main_group.children.delete(hello)
      project.save
      text = pbxproj(proj)
      refute_includes text, "#{hello.uuid} "
      refute_includes text, "#{supporting.uuid} "
      refute_includes text, "#{info.uuid} ", 'a plain file only the group held goes too'
      assert_includes text, "\t\t#{main_m.uuid} /* main.m */ = ", 'main.m is still compiled'
      ids = text.scan(/^\t\t([0-9A-F]{24})/).flatten
      assert_empty text.scan(/\b([0-9A-F]{24})\b/).flatten.uniq - ids, 'no id points at a missing object'
    end
  end
end

class ObjectListTest < Minitest::Test
  include LayerTestHelper

  # Lists read like Arrays; edits go through the list so the project sees
  # them, and Array edits that could not reach the project fail loudly.
  def test_lists_read_like_arrays_and_refuse_silent_edits
    layer_only!('its lists are Arrays')
    Dir.mktmpdir do |tmp|
      project = Xcodeproj::Project.open(copy_corpus_project('xcode8-objv46-helloworld', tmp))
      children = project.main_group['HelloWorld'].children
      first = children.first
      assert_equal 9, children.size
      assert_equal children.to_a - [first], children - [first]
      assert_equal children.to_a.reverse, children.reverse
      assert_equal 'AppDelegate.h', children[0].display_name
      assert_equal children.to_a, children.each_slice(2).to_a.flatten
      assert_raises(NoMethodError) { children.reject! { true } }
      assert_raises(NoMethodError) { children.pop }
      assert_equal 9, children.size

      children.delete(first)
      children.insert(3, first)
      assert_equal 3, children.index(first)
      assert_equal 9, children.size
    end
  end
end

# Every removal, done first thing on a freshly opened project, leaves no id
# behind that points at a missing object.
class RemovalLeavesNoDanglingIdsTest < Minitest::Test
  include LayerTestHelper

  REMOVALS = {
    'file reference' => ->(p) { p.main_group.find_subpath('HelloWorld/ViewController.m').remove_from_project },
    'group' => ->(p) { p.main_group['HelloWorld'].remove_from_project },
    'variant group' => ->(p) { p.main_group.find_subpath('HelloWorld/LaunchScreen.storyboard').remove_from_project },
    'target' => ->(p) { p.targets.first.remove_from_project },
    'build phase' => ->(p) { p.targets.first.source_build_phase.remove_from_project },
    'build file' => ->(p) { p.targets.first.source_build_phase.files.first.remove_from_project },
    'reference from a phase' => ->(p) { p.targets.first.source_build_phase.remove_file_reference(p.main_group.find_subpath('HelloWorld/AppDelegate.m')) },
    'configuration' => ->(p) { p.build_configurations.first.remove_from_project },
    'child list edit' => ->(p) { p.main_group['HelloWorld'].children.delete(p.main_group.find_subpath('HelloWorld/Supporting Files')) }
  }.freeze

  REMOVALS.each do |label, removal|
    define_method("test_#{label.tr(' ', '_')}") do
      layer_only!('it leaves ids of a removed target behind') if label == 'target'
      Dir.mktmpdir do |tmp|
        proj = copy_corpus_project('xcode8-objv46-helloworld', tmp)
        project = Xcodeproj::Project.open(proj)
        before = project.objects.size
        removal.call(project)
        project.save
        text = pbxproj(proj)
        defined = text.scan(/^\t\t([0-9A-F]{24})/).flatten
        assert_operator defined.size, :<, before, "#{label}: something was removed"
        assert_empty text.scan(/\b([0-9A-F]{24})\b/).flatten.uniq - defined, "#{label}: dangling ids"
        reopened = Xcodeproj::Project.open(proj)
        assert_equal defined.sort, reopened.objects_by_uuid.keys.sort
      end
    end
  end
end
