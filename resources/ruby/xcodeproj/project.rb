# frozen_string_literal: true

require 'securerandom'
require 'fileutils'

module Xcodeproj
  class Project
    # Keys whose values look like ids without being references here: a
    # proxy's remote id may name an object of another project. Xcode writes
    # no annotation after them, and they own nothing.
    NON_REFERENCE_KEYS = %w[remoteGlobalIDString].freeze

    attr_reader :path, :objects_by_uuid, :root_object

    # Opens the `.xcodeproj` folder at path. Raises Informative when the
    # folder or its project.pbxproj is missing or not a project we can read.
    def self.open(path)
      project = new(path, true)
      project.send(:load)
      project
    end

    # A project at path. Only opening existing projects is supported, so a
    # project created this way must be opened through `open`.
    def initialize(path, skip_initialization = false, _object_version = nil)
      @path = Pathname.new(path.to_s).expand_path
      @objects_by_uuid = {}
      @referrers = nil
      @file_comments = {}
      return if skip_initialization

      raise Informative, '[Xcodeproj] Creating new projects is not supported; open an existing one with Project.open'
    end

    def project_dir
      @path.dirname
    end

    def pbxproj_path
      @path + 'project.pbxproj'
    end

    def archive_version
      @root['archiveVersion']
    end

    def object_version
      @root['objectVersion']
    end

    def classes
      @root['classes']
    end

    def objects
      @objects_by_uuid.values
    end

    def targets
      root_object.targets
    end

    def native_targets
      targets.select { |t| t.is_a?(Object::PBXNativeTarget) }
    end

    def main_group
      root_object.main_group
    end

    def products_group
      root_object.product_ref_group
    end

    def frameworks_group
      main_group['Frameworks'] || main_group.new_group('Frameworks')
    end

    def groups
      main_group.groups
    end

    def files
      objects.select { |o| o.is_a?(Object::PBXFileReference) }
    end

    def list_by_class(klass)
      objects.select { |o| o.is_a?(klass) }
    end

    def build_configuration_list
      root_object.build_configuration_list
    end

    def build_configurations
      root_object.build_configuration_list.build_configurations
    end

    def build_settings(name)
      root_object.build_configuration_list.build_settings(name)
    end

    def reference_for_path(absolute_path)
      absolute_path = Pathname.new(absolute_path.to_s)
      files.find { |f| f.real_path == absolute_path }
    end

    def new_group(name, path = nil, source_tree = :group)
      main_group.new_group(name, path, source_tree)
    end

    def new_file(path, source_tree = :group)
      main_group.new_file(path, source_tree)
    end

    # A new object of the given class (or isa name), with Xcode's defaults and
    # a fresh id; it belongs to nothing until it is added somewhere.
    def new(klass)
      klass = Object.class_for(klass.to_s) if klass.is_a?(String) || klass.is_a?(Symbol)
      raise ArgumentError, "[Xcodeproj] `#{klass}` is not an object class" unless klass.is_a?(Class) && klass <= Object::AbstractObject

      uuid = generate_uuid
      raw = { 'isa' => klass.isa }.merge(Marshal.load(Marshal.dump(DEFAULTS.fetch(klass.isa, {}))))
      obj = klass.new(self, uuid, raw)
      @objects_by_uuid[uuid] = obj
      obj
    end

    DEFAULTS = {
      'PBXFileReference' => { 'includeInIndex' => '1', 'sourceTree' => '<group>' },
      'PBXGroup' => { 'children' => [], 'sourceTree' => '<group>' },
      'PBXVariantGroup' => { 'children' => [], 'sourceTree' => '<group>' },
      'PBXSourcesBuildPhase' => { 'buildActionMask' => '2147483647', 'files' => [], 'runOnlyForDeploymentPostprocessing' => '0' },
      'PBXFrameworksBuildPhase' => { 'buildActionMask' => '2147483647', 'files' => [], 'runOnlyForDeploymentPostprocessing' => '0' },
      'PBXResourcesBuildPhase' => { 'buildActionMask' => '2147483647', 'files' => [], 'runOnlyForDeploymentPostprocessing' => '0' },
      'PBXHeadersBuildPhase' => { 'buildActionMask' => '2147483647', 'files' => [], 'runOnlyForDeploymentPostprocessing' => '0' },
      'PBXCopyFilesBuildPhase' => { 'buildActionMask' => '2147483647', 'dstPath' => '', 'dstSubfolderSpec' => '7', 'files' => [], 'runOnlyForDeploymentPostprocessing' => '0' },
      'PBXShellScriptBuildPhase' => { 'buildActionMask' => '2147483647', 'files' => [], 'inputPaths' => [], 'outputPaths' => [],
                                      'runOnlyForDeploymentPostprocessing' => '0', 'shellPath' => '/bin/sh', 'shellScript' => '' },
      'XCBuildConfiguration' => { 'buildSettings' => {} },
      'XCConfigurationList' => { 'buildConfigurations' => [], 'defaultConfigurationIsVisible' => '0' }
    }.freeze

    def generate_uuid
      loop do
        id = SecureRandom.hex(12).upcase
        return id unless @objects_by_uuid.key?(id)
      end
    end

    # Writes project.pbxproj atomically: the new text goes to a temporary
    # file beside it and replaces the old file in one rename, so a crash or a
    # full disk never leaves half a project behind.
    def save(save_path = nil)
      target_dir = save_path ? Pathname.new(save_path.to_s).expand_path : @path
      prune_detached
      text = Writer.new(self, target_dir.basename('.xcodeproj').to_s).write
      FileUtils.mkdir_p(target_dir)
      Project.atomic_write(target_dir + 'project.pbxproj', text)
      true
    end

    def self.atomic_write(file, text)
      file = Pathname.new(file.to_s)
      remove_abandoned_temporaries(file)
      tmp = file.dirname + ".#{file.basename}.#{Process.pid}.#{SecureRandom.hex(4)}.tmp"
      begin
        File.open(tmp, File::WRONLY | File::CREAT | File::EXCL | File::BINARY, 0o644) do |f|
          f.write(text)
          f.flush
          f.fsync
        end
        File.chmod(File.stat(file).mode & 0o7777, tmp) if File.exist?(file)
        File.rename(tmp, file)
      ensure
        File.unlink(tmp) if File.exist?(tmp)
      end
    end

    # The temporary files of saves whose process is gone (killed mid-save): they never took the
    # file's name, and they would otherwise stay beside it for good.
    def self.remove_abandoned_temporaries(file)
      pattern = /\A\.#{Regexp.escape(file.basename.to_s)}\.(\d+)\.\h+\.tmp\z/
      Dir.each_child(file.dirname.to_s) do |name|
        match = pattern.match(name)
        next unless match && !process_alive?(match[1].to_i)

        File.unlink(File.join(file.dirname.to_s, name))
      rescue SystemCallError
        next
      end
    rescue SystemCallError
      nil
    end

    def self.process_alive?(pid)
      return true if pid == Process.pid

      Process.kill(0, pid)
      true
    rescue Errno::ESRCH
      false
    rescue SystemCallError
      true
    end

    def to_s
      "#<#{self.class}> path:`#{path}` UUID:`#{root_object&.uuid}`"
    end
    alias inspect to_s

    # ---- reference bookkeeping (used by objects and object lists) ----------

    def referrers_of(obj)
      (referrer_index[obj.uuid] || []).select { |o| @objects_by_uuid.key?(o.uuid) }
    end

    # owner now refers to target. A target that had been let go (see below)
    # is part of the project again, which makes moving an item between
    # groups (delete here, add there) work as in the gem.
    def note_reference(owner, target)
      @objects_by_uuid[target.uuid] ||= target
      list = (referrer_index[target.uuid] ||= [])
      list << owner unless list.any? { |o| o.equal?(owner) }
    end

    # owner no longer refers to target. When nothing refers to target any
    # more it leaves the project: when owner itself was removed, together
    # with what only it held; when owner merely let go of it (a list edit, a
    # reassigned reference), alone, so that adding it back restores it whole.
    def drop_reference(owner, target, owner_gone: false)
      return if !owner_gone && references?(owner.raw, target.uuid, owner)

      list = referrer_index[target.uuid]
      list&.delete_if { |o| o.equal?(owner) }
      return if list && list.any? { |o| @objects_by_uuid.key?(o.uuid) }
      return if target.equal?(root_object) || !@objects_by_uuid.key?(target.uuid)

      if owner_gone
        remove_object(target)
      else
        @objects_by_uuid.delete(target.uuid)
        @detached = true
      end
    end

    def remove_object(obj, keep: [])
      return unless @objects_by_uuid.key?(obj.uuid)

      # The index only records ids of objects in the table, so it must exist
      # before obj leaves it.
      owners = referrer_index.delete(obj.uuid) || []
      @objects_by_uuid.delete(obj.uuid)
      owners.each do |owner|
        if owner.is_a?(Object::PBXBuildFile) && owner.raw['fileRef'] == obj.uuid
          # A build file of a removed reference (or variant group) could only
          # build nothing; it leaves its phase with it.
          remove_object(owner, keep: [obj])
        else
          strip_reference(owner.raw, obj.uuid)
        end
      end
      # Target attributes are keyed by target id; a removed target's entry
      # would otherwise stay behind as a stale key.
      root_object&.attributes&.fetch('TargetAttributes', nil)&.delete(obj.uuid) if obj.is_a?(Object::AbstractTarget)
      each_reference(obj.raw, obj) do |id|
        child = @objects_by_uuid[id]
        next unless child
        next if keep.any? { |k| k.equal?(child) }

        drop_reference(obj, child, owner_gone: true)
      end
    end

    # The group that lists obj as a child; for the main group (and a project
    # reference's product group) the project itself.
    def parent_of(obj)
      owners = referrers_of(obj)
      owners.find { |r| r.is_a?(Object::PBXGroup) } || owners.find { |r| r.is_a?(Object::PBXProject) }
    end

    # Annotation text Xcode wrote after an object's id, as read; used for
    # object kinds whose naming rule we do not know.
    def file_comment(uuid)
      @file_comments[uuid]
    end

    # Whether the file as read defined the object without an annotation.
    # Some generators leave names out; keeping that keeps their files intact.
    def written_without_comment?(uuid)
      @file_comments.key?(uuid) && @file_comments[uuid].nil?
    end

    private

    def load
      file = pbxproj_path
      raise Informative, "[Xcodeproj] Unable to open `#{@path}` because it doesn't exist." unless @path.directory?
      raise Informative, "[Xcodeproj] Unable to open `#{@path}`: project.pbxproj is missing." unless file.file?

      data = File.binread(file)
      form = PlistFormats.form_of(data)
      root =
        case form
        when :binary then Project.text_values(PlistFormats.read_binary(data, file.to_s))
        when :xml then Project.text_values(PlistFormats.read_xml(data, file.to_s))
        else PBXText.parse(data, file.to_s)
        end
      validate_root(root, file)
      @root = root
      version = object_version.to_i
      if version > Constants::LAST_KNOWN_OBJECT_VERSION
        raise Informative, "[Xcodeproj] Unknown object version (#{object_version}) in `#{file}`."
      end

      root['objects'].each do |uuid, raw|
        raise Informative, "[Xcodeproj] #{file}: object #{uuid} is not a dictionary." unless raw.is_a?(Hash) && raw['isa'].is_a?(String)

        @objects_by_uuid[uuid] = Object.class_for(raw['isa']).new(self, uuid, raw)
      end
      @root_object = @objects_by_uuid[root['rootObject']]
      raise Informative, "[Xcodeproj] #{file}: the root object #{root['rootObject']} is missing." unless @root_object.is_a?(Object::PBXProject)

      # Only the text form carries Xcode's annotations; the others are
      # annotated from scratch when saved (in the text form, as Xcode does).
      collect_file_comments(data) if form == :text
    end

    # A project file holds text only: Xcode reads a number or flag of the XML
    # and binary forms as its text.
    def self.text_values(value)
      case value
      when Hash then value.each_with_object({}) { |(k, v), h| h[k.to_s] = text_values(v) }
      when Array then value.map { |v| text_values(v) }
      when String, PlistData then value
      when true then 'YES'
      when false then 'NO'
      when Time then value.utc.iso8601
      else value.to_s
      end
    end

    # Objects held only by objects that were let go and never added back (a
    # group taken out of its parent, say) are not part of the project any
    # more; they are not written. Objects the file already had without any
    # referrer stay, so an unchanged project is written back as it was read.
    def prune_detached
      return unless @detached

      loop do
        orphans = @objects_by_uuid.values.select do |obj|
          next false if obj.equal?(root_object)

          owners = referrer_index[obj.uuid]
          owners && !owners.empty? && owners.none? { |o| @objects_by_uuid.key?(o.uuid) }
        end
        break if orphans.empty?

        orphans.each { |obj| @objects_by_uuid.delete(obj.uuid) }
      end
      @detached = false
    end

    def validate_root(root, file)
      raise Informative, "[Xcodeproj] #{file}: not a project file (the top level is not a dictionary)." unless root.is_a?(Hash)

      %w[objects rootObject objectVersion].each do |key|
        raise Informative, "[Xcodeproj] #{file}: not a project file (`#{key}` is missing)." unless root.key?(key)
      end
      raise Informative, "[Xcodeproj] #{file}: `objects` is not a dictionary." unless root['objects'].is_a?(Hash)
    end

    def collect_file_comments(text)
      text = text.dup.force_encoding(Encoding::UTF_8)
      text.scan(%r{^\t\t([0-9A-Za-z_]+)(?: /\* (.*?) \*/)? = \{}) do |uuid, comment|
        @file_comments[uuid] = comment
      end
    end

    def referrer_index
      @referrers ||= build_referrer_index
    end

    def build_referrer_index
      index = {}
      @objects_by_uuid.each_value do |owner|
        each_reference(owner.raw, owner) do |id|
          list = (index[id] ||= [])
          list << owner unless list.last.equal?(owner) || list.any? { |o| o.equal?(owner) }
        end
      end
      index
    end

    # Yields every id held by an object's data, also inside nested arrays and
    # dictionaries (a project's projectReferences), but not in the project's
    # attributes, which key by target id without owning anything.
    def each_reference(raw, owner, &block)
      raw.each do |key, value|
        next if key == 'isa' || NON_REFERENCE_KEYS.include?(key)
        next if key == 'attributes' && owner.is_a?(Object::PBXProject)

        each_id_in(value, &block)
      end
    end

    def each_id_in(value, &block)
      case value
      when String
        yield value if @objects_by_uuid.key?(value)
      when Array
        value.each { |v| each_id_in(v, &block) }
      when Hash
        value.each do |k, v|
          next if NON_REFERENCE_KEYS.include?(k)

          each_id_in(v, &block)
        end
      end
    end

    def references?(raw, id, owner)
      found = false
      each_reference(raw, owner) { |ref| found = true if ref == id }
      found
    end

    def strip_reference(container, id)
      case container
      when Hash
        container.delete_if { |k, v| k != 'isa' && v == id }
        container.each_value { |v| strip_reference(v, id) if v.is_a?(Array) || v.is_a?(Hash) }
      when Array
        container.delete(id)
        container.each { |v| strip_reference(v, id) if v.is_a?(Array) || v.is_a?(Hash) }
      end
    end
  end
end
