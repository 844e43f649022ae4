# frozen_string_literal: true

require 'test_helper'
require 'stringio'
require 'set'
require 'zlib'
require_relative '../../resources/scripts/lib/corvane_xcode'

# Seeded random sequences of the edits our project-editing scripts make (file references under
# mirroring groups, build files in sources / frameworks / resources / embed phases, repointed and
# removed build files, removed references and groups, moved files, new and removed build phases,
# list and scalar build settings of targets and of the project, target attributes) applied to
# every real project of the corpus. After every few edits the project is saved and checked:
# - the saved file reopens to exactly the objects the edited project held;
# - opening and saving that file again gives the same bytes;
# - no reference names a missing object and nothing removed (nor anything only it held) is left
#   in the file, by id;
# - what was added is there after reopening (references where they were put, build files in
#   their phases, settings with their values).
#
# CORVANE_RANDOM_SEED   seed to replay (printed on every run and with every failure)
# CORVANE_RANDOM_SECONDS  time per project (default 2)
# CORVANE_RANDOM_EDITS  run exactly this many edits per project instead (to replay a failure)
# CORVANE_RANDOM_PROJECTS comma-separated corpus folders to run (default all)
class RandomEditsTest < Minitest::Test
  include LayerTestHelper

  SEED = Integer(ENV.fetch('CORVANE_RANDOM_SEED') { (Time.now.to_f * 1000).to_i % (2**31) }.to_s)
  SECONDS = Float(ENV.fetch('CORVANE_RANDOM_SECONDS', '2'))
  EDITS = ENV['CORVANE_RANDOM_EDITS'].to_s.empty? ? nil : Integer(ENV['CORVANE_RANDOM_EDITS'])
  $stdout.puts "random_edits_test: CORVANE_RANDOM_SEED=#{SEED}"

  # Keys whose values are ids of other objects, wherever they appear.
  REFERENCE_KEYS = %w[fileRef productRef children files buildPhases buildConfigurationList buildConfigurations
                      dependencies target targetProxy mainGroup productRefGroup targets productReference buildRules
                      packageProductDependencies packageReferences remoteRef baseConfigurationReference exceptions
                      fileSystemSynchronizedGroups package].freeze

  # Names with what trips writers up: spaces, non-ASCII text, punctuation that needs quoting.
  NAME_PARTS = ['Ads', 'Core', 'SDK', 'Lib', 'Res', 'my file', '广告', 'a+b', 'v1.2', 'x_y', 'We$ird', 'ü', 'q"uote',
                'semi;colon', 'brace{}', '(paren)', '-dash', '123'].freeze
  EXTENSIONS = %w[.m .mm .h .hpp .swift .c .cpp .a .framework .xcframework .bundle .png .json .plist .txt
                  .xcassets .strings .storyboard .zip].freeze
  SOURCE_EXTENSIONS = %w[.m .mm .swift .c .cpp].freeze
  LINK_EXTENSIONS = %w[.a .framework .xcframework].freeze
  LIST_KEYS = %w[HEADER_SEARCH_PATHS LIBRARY_SEARCH_PATHS FRAMEWORK_SEARCH_PATHS GCC_PREPROCESSOR_DEFINITIONS
                 OTHER_LDFLAGS].freeze
  SCALAR_KEYS = ['PRODUCT_BUNDLE_IDENTIFIER', 'MARKETING_VERSION', 'CURRENT_PROJECT_VERSION', 'DEVELOPMENT_TEAM',
                 'CODE_SIGN_STYLE', 'PROVISIONING_PROFILE_SPECIFIER', 'CODE_SIGN_IDENTITY[sdk=iphoneos*]',
                 'INFOPLIST_KEY_CFBundleDisplayName', 'IPHONEOS_DEPLOYMENT_TARGET'].freeze
  # Values as users type them: empty, quotes, backslashes, tabs, non-ASCII, Xcode variables.
  VALUES = ['', 'YES', '1.0.3', '42', 'com.example.game', 'Apple Distribution: 某某 (AB12CD34EF)', 'My "Game"',
            'back\\slash', "tab\there", '$(inherited)', '$(PROJECT_DIR)/Some Dir', 'a;b', '/* not a comment */',
            '中文名字', 'Manual', "echo \"$SRCROOT\"\nexit 0\n", '🎉 游戏', '0', '-ObjC'].freeze

  # Replays exactly: every choice and every new object id comes from the seeded generator.
  class Run
    attr_reader :log, :edits, :saves

    def initialize(test, dir, proj, rng)
      @test = test
      @dir = dir
      @proj = proj
      @rng = rng
      @log = []
      @edits = 0
      @saves = 0
      @gone = Set.new
      @expected_paths = {}
      reopen
      @baseline_orphans = orphans(@project)
      @baseline_dangling = dangling(@project)
    end

    def reopen
      @project = Xcodeproj::Project.open(@proj)
      rng = @rng
      @project.define_singleton_method(:generate_uuid) do
        loop do
          id = format('%024X', rng.rand(2**96))
          return id unless objects_by_uuid.key?(id)
        end
      end
      @root = @project.project_dir.to_s
      @index = CorvaneXcode::ReferenceIndex.new(@project)
    end

    def step
      name = EDIT_NAMES[@rng.rand(EDIT_NAMES.size)]
      before = @project.objects_by_uuid.keys.to_set
      line = quietly { send(name) }
      return false unless line

      @edits += 1
      @log << "#{@edits}. #{name}: #{line}"
      @gone.merge(before - @project.objects_by_uuid.keys)
      true
    end

    # Saves and checks; the run continues on the project as read back.
    def save_and_check
      quietly { @project.save }
      @saves += 1
      file = File.join(@proj, 'project.pbxproj')
      saved = File.binread(file)
      expected = dump(@project)
      reopened = Xcodeproj::Project.open(@proj)
      actual = dump(reopened)
      check(expected == actual) { "the saved file reopens to other objects: #{dump_difference(expected, actual)}" }
      reopened.save
      again = File.binread(file)
      check(again == saved) { "open + save changed the file: #{line_difference(saved, again)}" }

      missing = dangling(reopened) - @baseline_dangling
      check(missing.empty?) { "references to missing objects: #{missing.first(5).join(', ')}" }
      left = orphans(reopened) - @baseline_orphans
      check(left.empty?) { "objects nothing refers to any more: #{left.first(5).map { |id| describe(reopened, id) }.join(', ')}" }
      text = saved.dup.force_encoding(Encoding::BINARY)
      behind = @gone.select { |id| text.include?(id) }
      check(behind.empty?) { "removed objects still named in the file: #{behind.first(5).join(', ')}" }
      @expected_paths.each do |id, path|
        ref = reopened.objects_by_uuid[id]
        check(ref) { "added reference #{id} (#{path}) is missing" }
        check(ref.real_path.to_s == path) { "added reference #{id} is at #{ref.real_path}, not #{path}" }
      end
      reopen
    end

    private

    def check(condition)
      raise Minitest::Assertion, yield unless condition
    end

    def quietly
      saved = $stdout
      $stdout = StringIO.new
      yield
    ensure
      $stdout = saved
    end

    def pick(list)
      list = list.to_a
      list.empty? ? nil : list[@rng.rand(list.size)]
    end

    def chance(percent)
      @rng.rand(100) < percent
    end

    def rel(absolute)
      CorvaneXcode.relative_to(@root, absolute)
    end

    def local_files
      @project.files.select { |f| CorvaneXcode::LOCAL_SOURCE_TREES.include?(f.source_tree) && CorvaneXcode.real_path_of(f) }
    end

    def groups
      @project.objects.select do |o|
        o.isa == 'PBXGroup' && !o.equal?(@project.main_group) && CorvaneXcode.real_path_of(o)
      end
    end

    def native_targets
      @project.native_targets
    end

    def random_name
      "#{pick(NAME_PARTS)}#{@rng.rand(1000)}"
    end

    # A folder relative to the project root: one a group already mirrors, or a new one.
    def random_dir
      existing = pick(groups)
      base = existing && chance(60) ? rel(CorvaneXcode.real_path_of(existing)) : nil
      base = nil if base && !CorvaneXcode.safe_relative?(base)
      return base if base && chance(50)

      [base, random_name, (random_name if chance(30))].compact.join('/')
    end

    # ---- the edits; each returns a log line, or nil when it does not apply --------------------

    def add_reference
      dir = random_dir
      rel = "#{dir}/#{random_name}#{pick(EXTENSIONS)}"
      ref, added = CorvaneXcode.ensure_reference(@project, @root, @index, rel)
      return nil unless added

      @expected_paths[ref.uuid] = File.join(@root, rel)
      "#{rel} -> #{ref.uuid}"
    end

    def add_to_phase
      target = pick(native_targets)
      ref = pick(local_files)
      return nil unless target && ref

      ext = File.extname(ref.path.to_s)
      phase, what =
        if SOURCE_EXTENSIONS.include?(ext) then [target.source_build_phase, 'sources']
        elsif LINK_EXTENSIONS.include?(ext) then [target.frameworks_build_phase, 'frameworks']
        else [target.resources_build_phase, 'resources']
        end
      build_file, added = CorvaneXcode.add_to_phase(phase, ref)
      line = "#{ref.uuid} #{ref.path} to #{target.name}/#{what}#{added ? " as #{build_file.uuid}" : ' (already there)'}"
      return line unless what == 'frameworks' && chance(50)

      # Embedded as the template update does it: the copy phase is made when missing.
      embed = target.copy_files_build_phases.find { |p| p.name == 'Embed Frameworks' } ||
              target.copy_files_build_phases.find { |p| p.dst_subfolder_spec.to_s == '10' }
      unless embed
        embed = target.new_copy_files_build_phase('Embed Frameworks')
        embed.symbol_dst_subfolder_spec = :frameworks
      end
      embedded, = CorvaneXcode.add_to_phase(embed, ref)
      attributes = (embedded.settings || {})['ATTRIBUTES'] || []
      embedded.settings = (embedded.settings || {}).merge('ATTRIBUTES' => attributes | %w[CodeSignOnCopy RemoveHeadersOnCopy])
      "#{line}, embedded in #{embed.uuid} as #{embedded.uuid}"
    end

    def remove_reference
      ref = pick(local_files)
      return nil unless ref

      CorvaneXcode.remove_reference(@project, @index, ref)
      @expected_paths.delete(ref.uuid)
      "#{ref.uuid} #{ref.path}"
    end

    def build_files_in_phases
      @project.targets.flat_map do |target|
        CorvaneXcode.build_phases_of(target).flat_map { |phase| phase.files.map { |bf| [target, phase, bf] } }
      end
    end

    def remove_build_file
      target, phase, build_file = pick(build_files_in_phases)
      return nil unless build_file

      ref = build_file.file_ref
      # A reference that a group lists stays; one only this build file held (its group was
      # removed while the file was still built) leaves with it, as in the gem.
      held = ref && ref.parent
      CorvaneXcode.remove_build_file(phase, build_file)
      check(!held || @project.objects_by_uuid.key?(ref.uuid)) { "removing build file #{build_file.uuid} took its file along" }
      "#{build_file.uuid} from #{target.name}/#{phase.display_name}"
    end

    def repoint
      target, phase, build_file = pick(build_files_in_phases.select { |_, _, bf| bf.file_ref&.isa == 'PBXFileReference' })
      ref = pick(local_files)
      return nil unless build_file && ref

      old = build_file.file_ref
      CorvaneXcode.repoint(build_file, ref)
      check(build_file.file_ref.equal?(ref)) { "repointing #{build_file.uuid} did not take" }
      "#{build_file.uuid} in #{target.name}/#{phase.display_name}: #{old.uuid} -> #{ref.uuid}"
    end

    def add_group
      dir = random_dir
      group = CorvaneXcode.ensure_group(@project, @root, dir)
      "#{dir} -> #{group.uuid}"
    end

    # Removes a group with what it holds; prefers small ones so that the project does not empty
    # out after a few edits.
    def remove_group
      group = pick(groups.select { |g| g.recursive_children.size <= 8 && !g.equal?(@project.products_group) })
      return nil unless group

      inside = group.recursive_children
      group.remove_from_project
      inside.each { |obj| @expected_paths.delete(obj.uuid) }
      # What the group held leaves with it unless something else still uses it (a build file, a
      # target's product, a configuration's base file) or it is inside such a thing (a localized
      # file's variant group), as in the gem; no other group lists it.
      kept = inside.select { |obj| @project.objects_by_uuid.key?(obj.uuid) }
      kept.each do |obj|
        listed = obj.referrers.select { |r| r.is_a?(Xcodeproj::Project::Object::PBXGroup) && kept.none? { |k| k.equal?(r) } }
        check(listed.empty?) { "#{obj.uuid} of removed group #{group.uuid} is still listed by #{listed.map(&:uuid)}" }
      end
      "#{group.uuid} #{group.display_name} (#{inside.size} inside, #{kept.size} still built)"
    end

    # Moves a reference to another group as the gem does it: out of one list, into the other.
    def move_reference
      ref = pick(local_files)
      to = pick(groups)
      from = ref && ref.parent
      return nil unless ref && to && from.is_a?(Xcodeproj::Project::Object::PBXGroup) && !from.equal?(to)

      from.children.delete(ref)
      to.children << ref
      @expected_paths.delete(ref.uuid)
      check(ref.parent.equal?(to)) { "moved #{ref.uuid} is not in #{to.uuid}" }
      "#{ref.uuid} from #{from.uuid} to #{to.uuid}"
    end

    def add_build_phase
      target = pick(native_targets)
      return nil unless target

      if chance(50)
        phase = target.new_shell_script_build_phase("Run #{random_name}")
        phase.shell_script = pick(VALUES)
      else
        phase = target.new_copy_files_build_phase("Copy #{random_name}")
        phase.symbol_dst_subfolder_spec = pick(%i[frameworks resources plug_ins])
        phase.dst_path = pick(['', 'Sub Folder', '$(CONTENTS_FOLDER_PATH)'])
      end
      "#{phase.uuid} #{phase.display_name} in #{target.name}"
    end

    def remove_build_phase
      target = pick(@project.targets)
      phase = target && pick(CorvaneXcode.build_phases_of(target))
      return nil unless phase

      files = phase.files.map(&:uuid)
      phase.remove_from_project
      "#{phase.uuid} #{phase.display_name} of #{target.name} (#{files.size} build files)"
    end

    def add_list_setting
      target = pick(native_targets)
      return nil unless target

      key = pick(LIST_KEYS)
      value = key == 'GCC_PREPROCESSOR_DEFINITIONS' ? "#{random_name.gsub(/[^A-Za-z0-9_]/, '_')}=1" : CorvaneXcode.project_dir_path(random_dir)
      CorvaneXcode.add_list_setting(target, key, value)
      target.build_configurations.each do |config|
        check(CorvaneXcode.setting_values(config.build_settings[key]).include?(value)) { "#{key} lacks #{value}" }
      end
      "#{target.name} #{key} += #{value}"
    end

    def remove_list_setting
      target = pick(native_targets)
      return nil unless target

      key = pick(LIST_KEYS)
      values = target.build_configurations.flat_map { |c| Array(c.build_settings[key]) }
      value = pick(values)
      return nil unless value

      CorvaneXcode.remove_list_setting(target, key, value)
      "#{target.name} #{key} -= #{value}"
    end

    def set_setting
      owner = chance(25) ? @project : pick(native_targets)
      return nil unless owner

      key = pick(SCALAR_KEYS)
      value = pick(VALUES)
      if owner.equal?(@project)
        @project.build_configurations.each { |config| config.build_settings[key] = value }
        "project #{key} = #{value.inspect}"
      else
        CorvaneXcode.set_setting(owner, key, value)
        "#{owner.name} #{key} = #{value.inspect}"
      end
    end

    def delete_setting
      target = pick(native_targets)
      config = target && pick(target.build_configurations)
      key = config && pick(config.build_settings.keys)
      return nil unless key

      config.build_settings.delete(key)
      "#{target.name}/#{config.name} - #{key}"
    end

    def set_target_attributes
      target = pick(native_targets)
      return nil unless target

      attributes = @project.root_object.attributes
      entry = ((attributes['TargetAttributes'] ||= {})[target.uuid] ||= {})
      entry['DevelopmentTeam'] = pick(%w[AB12CD34EF ZZ99YY88XX])
      entry['ProvisioningStyle'] = pick(%w[Manual Automatic])
      "#{target.name} #{entry.inspect}"
    end

    EDIT_NAMES = %i[add_reference add_reference add_to_phase add_to_phase remove_reference remove_build_file repoint
                    add_group remove_group move_reference add_build_phase remove_build_phase add_list_setting
                    remove_list_setting set_setting set_setting delete_setting set_target_attributes].freeze

    # ---- checks ---------------------------------------------------------------------------------

    def dump(project)
      {
        'archiveVersion' => project.archive_version, 'objectVersion' => project.object_version,
        'classes' => project.classes, 'rootObject' => project.root_object.uuid,
        'objects' => project.objects_by_uuid.transform_values(&:raw)
      }
    end

    def dump_difference(expected, actual)
      return 'top level differs' unless expected['objects'] == actual['objects']

      a = expected['objects']
      b = actual['objects']
      only_a = a.keys - b.keys
      only_b = b.keys - a.keys
      return "lost #{only_a.first(5)}, gained #{only_b.first(5)}" unless only_a.empty? && only_b.empty?

      id = a.keys.find { |k| a[k] != b[k] }
      "#{id}: #{a[id].inspect[0, 400]} became #{b[id].inspect[0, 400]}"
    end

    def line_difference(a, b)
      la = a.lines
      lb = b.lines
      i = la.zip(lb).index { |x, y| x != y } || [la.size, lb.size].min
      "line #{i + 1}: #{la[i].inspect} became #{lb[i].inspect}"
    end

    def ids_in(value, &block)
      case value
      when String then yield value
      when Array then value.each { |v| ids_in(v, &block) }
      when Hash then value.each_value { |v| ids_in(v, &block) }
      end
    end

    # [owner id, key, missing id] for every reference key whose id has no object.
    def dangling(project)
      table = project.objects_by_uuid
      found = Set.new
      table.each do |owner, obj|
        obj.raw.each do |key, value|
          next unless REFERENCE_KEYS.include?(key)

          ids_in(value) { |id| found << "#{owner}.#{key}->#{id}" unless table.key?(id) }
        end
      end
      (project.root_object.attributes['TargetAttributes'] || {}).each_key do |id|
        found << "TargetAttributes->#{id}" unless table.key?(id)
      end
      found
    end

    # Objects that no other object names (the root object aside).
    def orphans(project)
      table = project.objects_by_uuid
      named = Set.new
      table.each_value do |obj|
        obj.raw.each do |key, value|
          next if %w[isa remoteGlobalIDString].include?(key)

          ids_in(value) { |id| named << id if table.key?(id) && id != obj.uuid }
        end
      end
      table.keys.to_set - named - [project.root_object.uuid]
    end

    def describe(project, id)
      obj = project.objects_by_uuid[id]
      "#{id} #{obj.isa} #{obj.display_name}"
    end
  end

  def run_project(dir)
    seed = SEED ^ Zlib.crc32(dir)
    rng = Random.new(seed)
    run = nil
    Dir.mktmpdir do |tmp|
      proj = copy_corpus_project(dir, tmp)
      run = Run.new(self, dir, proj, rng)
      deadline = Process.clock_gettime(Process::CLOCK_MONOTONIC) + SECONDS
      # At least one batch, however slow the machine.
      loop do
        batch = 1 + rng.rand(5)
        applied = 0
        attempts = 0
        while applied < batch && attempts < 50
          attempts += 1
          applied += 1 if run.step
        end
        run.save_and_check
        break if EDITS ? run.edits >= EDITS : Process.clock_gettime(Process::CLOCK_MONOTONIC) >= deadline
      end
    end
    $stdout.puts "random_edits_test: #{dir}: #{run.edits} edits, #{run.saves} saves"
    assert_operator run.edits, :>, 0
  rescue Minitest::Assertion, StandardError => e
    log = run ? run.log : []
    shown = log.size > 80 ? ["... #{log.size - 80} earlier edits ..."] + log.last(80) : log
    message = "#{dir}: #{e.class}: #{e.message}\n" \
              "replay: CORVANE_RANDOM_SEED=#{SEED} CORVANE_RANDOM_EDITS=#{log.size} CORVANE_RANDOM_PROJECTS=#{dir}\n" \
              "edits:\n  #{shown.join("\n  ")}\n" \
              "#{e.is_a?(Minitest::Assertion) ? '' : e.backtrace.first(8).join("\n")}"
    raise Minitest::Assertion, message
  end

  selected = ENV['CORVANE_RANDOM_PROJECTS'].to_s.split(',').map(&:strip).reject(&:empty?)
  LayerTestHelper.corpus_projects.each_key do |dir|
    next unless selected.empty? || selected.include?(dir)

    define_method("test_random_edits_#{dir.tr('.-', '__')}") { run_project(dir) }
  end
end
