# frozen_string_literal: true

require 'test_helper'

# Opening and saving a project Xcode wrote, without changes, must give back
# the very same bytes: anything else shows up as noise in the studio's
# version control and can break merges.
class RoundTripTest < Minitest::Test
  include LayerTestHelper

  def test_every_corpus_file_is_described_in_sources
    on_disk = Dir.glob(File.join(CORPUS, '*', 'project.pbxproj')).map { |f| File.basename(File.dirname(f)) }.sort
    refute_empty on_disk, "no corpus found under #{CORPUS}"
    assert_equal on_disk, LayerTestHelper.corpus_projects.keys.sort
  end

  LayerTestHelper.corpus_projects.each_key do |dir|
    define_method("test_open_save_is_byte_identical_#{dir.tr('.-', '__')}") do
      Dir.mktmpdir do |tmp|
        proj = copy_corpus_project(dir, tmp)
        original = File.binread(LayerTestHelper.corpus_file(dir))
        project = Xcodeproj::Project.open(proj)
        refute_empty project.objects
        project.save
        saved = pbxproj(proj)
        next pass if saved == original

        first_diff = original.lines.zip(saved.lines).index { |a, b| a != b }
        flunk "#{dir}: first difference at line #{first_diff.to_i + 1}:\n" \
              "  expected #{original.lines[first_diff.to_i].inspect}\n  got      #{saved.lines[first_diff.to_i].inspect}"
      end
    end
  end

  # Saving into another .xcodeproj name renames only the project's own
  # configuration list annotation; everything else stays as it was.
  def test_save_under_another_name_changes_only_the_project_annotation
    Dir.mktmpdir do |tmp|
      proj = copy_corpus_project('xcode8-objv46-helloworld', tmp)
      other = File.join(tmp, 'Renamed.xcodeproj')
      Xcodeproj::Project.open(proj).save(other)
      original = pbxproj(proj).lines
      renamed = pbxproj(other).lines
      changed = original.zip(renamed).reject { |a, b| a == b }
      refute_empty changed
      changed.each do |a, b|
        assert_equal a.sub('PBXProject "HelloWorld"', 'PBXProject "Renamed"'), b
      end
    end
  end

  # Objects the layer has no class for, and keys it does not know, survive a
  # save that changed something else.
  def test_unknown_objects_and_keys_are_kept_when_the_project_changes
    Dir.mktmpdir do |tmp|
      proj = copy_corpus_project('xcode8-objv46-helloworld', tmp)
      text = pbxproj(proj)
      text = text.sub("/* End XCConfigurationList section */\n",
                      "/* End XCConfigurationList section */\n\n/* Begin XCFutureThing section */\n" \
                      "\t\tAAAAAAAAAAAAAAAAAAAAAAAA /* Future */ = {\n\t\t\tisa = XCFutureThing;\n" \
                      "\t\t\tfutureKey = \"some value\";\n\t\t\tsettingsOfTheFuture = {\n\t\t\t\tA = (\n\t\t\t\t\t1,\n\t\t\t\t);\n\t\t\t};\n\t\t};\n" \
                      "/* End XCFutureThing section */\n")
      text = text.sub("\t\t\tisa = PBXNativeTarget;\n", "\t\t\tisa = PBXNativeTarget;\n\t\t\tzzUnknownTargetKey = kept;\n")
      File.binwrite(File.join(proj, 'project.pbxproj'), text)

      project = Xcodeproj::Project.open(proj)
      future = project.objects_by_uuid['AAAAAAAAAAAAAAAAAAAAAAAA']
      assert_equal 'XCFutureThing', future.isa
      project.targets.first.build_configurations.each { |c| c.build_settings['NEW_SETTING'] = 'YES' }
      project.save

      saved = pbxproj(proj)
      assert_includes saved, "/* Begin XCFutureThing section */\n\t\tAAAAAAAAAAAAAAAAAAAAAAAA /* Future */ = {\n\t\t\tisa = XCFutureThing;\n" \
                             "\t\t\tfutureKey = \"some value\";\n\t\t\tsettingsOfTheFuture = {\n\t\t\t\tA = (\n\t\t\t\t\t1,\n\t\t\t\t);\n\t\t\t};\n\t\t};\n"
      assert_includes saved, "\t\t\tzzUnknownTargetKey = kept;\n"
      assert_equal 2, saved.scan("NEW_SETTING = YES;").size
      # Apart from the two new settings the file is unchanged.
      assert_equal text.lines.size + 2, saved.lines.size
    end
  end
end

# Xcode annotates a file or group that has no `name` with its whole `path`,
# folders included; such projects round-trip unchanged, and what is added
# for them is annotated the same way.
class WholePathAnnotationTest < Minitest::Test
  include LayerTestHelper

  DYLIB = 'AAAAAAAAAAAAAAAAAAAAAAA2'
  GROUP = 'AAAAAAAAAAAAAAAAAAAAAAA3'

  def project_text
    text = File.binread(LayerTestHelper.corpus_file('xcode8-objv46-helloworld'))
    text = text.sub("/* Begin PBXFileReference section */\n",
                    "/* Begin PBXFileReference section */\n\t\t#{DYLIB} /* libC/C++ Library.dylib */ = {isa = PBXFileReference; " \
                    'explicitFileType = "compiled.mach-o.dylib"; includeInIndex = 0; path = "libC/C++ Library.dylib"; ' \
                    "sourceTree = BUILT_PRODUCTS_DIR; };\n")
    text = text.sub("\t\t\t\tCADB6FC61DCFA5B4000A5A88 /* HelloWorld.app */,\n",
                    "\t\t\t\tCADB6FC61DCFA5B4000A5A88 /* HelloWorld.app */,\n\t\t\t\t#{DYLIB} /* libC/C++ Library.dylib */,\n")
    text = text.sub("/* Begin PBXGroup section */\n",
                    "/* Begin PBXGroup section */\n\t\t#{GROUP} /* Sources/Shared */ = {\n\t\t\tisa = PBXGroup;\n\t\t\tchildren = (\n" \
                    "\t\t\t);\n\t\t\tpath = Sources/Shared;\n\t\t\tsourceTree = \"<group>\";\n\t\t};\n")
    text.sub("\t\t\t\tCADB6FC81DCFA5B4000A5A88 /* HelloWorld */,\n",
             "\t\t\t\tCADB6FC81DCFA5B4000A5A88 /* HelloWorld */,\n\t\t\t\t#{GROUP} /* Sources/Shared */,\n")
  end

  def test_references_named_by_their_path_round_trip_and_annotate_new_build_files
    Dir.mktmpdir do |tmp|
      text = project_text
      assert_equal 4, text.scan(%r{/\* (libC/C\+\+ Library\.dylib|Sources/Shared) \*/}).size, 'the fixture holds both references'
      proj = write_project(tmp, 'HelloWorld', text)
      project = Xcodeproj::Project.open(proj)
      dylib = project.objects_by_uuid[DYLIB]
      assert_equal 'libC/C++ Library.dylib', dylib.path
      project.save
      assert_equal text, pbxproj(proj), 'opened and saved unchanged'

      build_file = project.targets.first.frameworks_build_phase.add_file_reference(dylib, true)
      project.save
      assert_includes pbxproj(proj), "\t\t#{build_file.uuid} /* libC/C++ Library.dylib in Frameworks */ = {isa = PBXBuildFile; " \
                                     "fileRef = #{DYLIB} /* libC/C++ Library.dylib */; };\n"
      assert_includes pbxproj(proj), "\t\t\t\t#{build_file.uuid} /* libC/C++ Library.dylib in Frameworks */,\n"
    end
  end
end

# A small edit to a real project touches only the lines of what changed:
# new entries land in their sections and lists, nothing else moves.
class MinimalDiffTest < Minitest::Test
  include LayerTestHelper

  LayerTestHelper.corpus_projects.each_key do |dir|
    define_method("test_adding_a_resource_only_adds_lines_#{dir.tr('.-', '__')}") do
      Dir.mktmpdir do |tmp|
        proj = copy_corpus_project(dir, tmp)
        original = pbxproj(proj)
        project = Xcodeproj::Project.open(proj)
        target = project.native_targets.first
        group = project.main_group.find_subpath('Corvane/Ads', true)
        ref = group.new_reference(File.join(tmp, 'ios', 'ad_config.json'))
        build_file = target.resources_build_phase.add_file_reference(ref, true)
        project.save

        saved = pbxproj(proj)
        new_ids = project.objects_by_uuid.keys - Xcodeproj::PBXText.parse(original)['objects'].keys
        assert_operator new_ids.size, :>=, 4 # two groups, the reference, the build file
        removed = original.lines - saved.lines
        added = saved.lines - original.lines
        assert_empty removed, "#{dir}: lines lost"
        added.each do |line|
          next if new_ids.any? { |id| line.include?(id) }

          # The only new lines without a new id are the new groups' names.
          assert_includes ["\t\t\tname = Corvane;\n", "\t\t\tname = Ads;\n"], line, "#{dir}: unexpected line"
        end
        assert_includes saved, "\t\t#{build_file.uuid} /* ad_config.json in Resources */ = {isa = PBXBuildFile; fileRef = #{ref.uuid} /* ad_config.json */; };\n"
        assert_equal saved, (Xcodeproj::Project.open(proj).save && pbxproj(proj)), "#{dir}: second save identical"
      end
    end
  end
end

# Looking at a project must not change it: every reader of every object of
# every corpus project is called, then the project is saved.
class ReadingChangesNothingTest < Minitest::Test
  include LayerTestHelper
  O = Xcodeproj::Project::Object

  DERIVED = {
    O::AbstractObject => %i[display_name to_s inspect referrers],
    O::Groupable => %i[parent real_path hierarchy_path],
    O::PBXGroup => %i[files groups recursive_children],
    O::PBXFileReference => %i[build_files],
    O::AbstractBuildPhase => %i[files_references file_display_names],
    O::AbstractTarget => %i[build_configurations copy_files_build_phases shell_script_build_phases],
    O::XCConfigurationList => %i[build_configurations]
  }.freeze

  LayerTestHelper.corpus_projects.each_key do |dir|
    define_method("test_readers_leave_the_file_alone_#{dir.tr('.-', '__')}") do
      Dir.mktmpdir do |tmp|
        proj = copy_corpus_project(dir, tmp)
        project = Xcodeproj::Project.open(proj)
        %i[targets native_targets files groups build_configurations main_group products_group root_object].each do |m|
          value = project.public_send(m)
          value.to_a if value.respond_to?(:to_a)
        end
        calls = 0
        project.objects.each do |obj|
          names = obj.class.readers + DERIVED.select { |k, _| obj.is_a?(k) }.values.flatten
          names.each do |name|
            value = obj.public_send(name)
            value.to_a if value.is_a?(Xcodeproj::Project::ObjectList)
            calls += 1
          end
          next unless obj.is_a?(O::AbstractTarget)

          obj.resolved_build_setting('PRODUCT_NAME')
          obj.resolved_build_setting('PRODUCT_BUNDLE_IDENTIFIER', true)
          obj.build_settings('Release')
        end
        assert_operator calls, :>, project.objects.size
        project.save
        assert pbxproj(proj) == File.binread(LayerTestHelper.corpus_file(dir)), "#{dir}: reading changed the project"
      end
    end
  end
end
