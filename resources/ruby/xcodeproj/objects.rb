# frozen_string_literal: true

module Xcodeproj
  class Project
    module Object
      # Turns `last_known_file_type` into the file's key `lastKnownFileType`.
      def self.camelize(name)
        parts = name.to_s.split('_')
        parts.first + parts.drop(1).map(&:capitalize).join
      end

      # One object of the project. Its data stay exactly as read (ids for
      # references, every key kept, known or not), so that writing it back
      # gives what Xcode wrote; the accessors below give the gem's view.
      class AbstractObject
        attr_reader :project, :uuid, :raw

        class << self
          # Names of the accessors the macros below made, own and inherited.
          def readers
            own = @readers || []
            superclass.respond_to?(:readers) ? superclass.readers + own : own
          end

          def add_reader(name)
            (@readers ||= []) << name
          end

          # A plain value (a String, or an Array/Hash of Strings) under its key.
          # With reader: false the class defines its own reader.
          def attribute(name, key = Object.camelize(name), reader: true)
            add_reader(name)
            define_method(name) { @raw[key] } if reader
            define_method("#{name}=") do |value|
              if value.nil?
                @raw.delete(key)
              else
                @raw[key] = scalar_check(name, value)
              end
            end
          end

          # A reference to one other object.
          def has_one(name, key = Object.camelize(name))
            add_reader(name)
            define_method(name) { @project.objects_by_uuid[@raw[key]] }
            define_method("#{name}=") { |obj| set_reference(key, obj) }
          end

          # A list of references to other objects.
          def has_many(name, key = Object.camelize(name))
            add_reader(name)
            define_method(name) { ObjectList.new(self, key) }
          end

          def isa
            name.split('::').last
          end
        end

        def initialize(project, uuid, raw)
          @project = project
          @uuid = uuid
          @raw = raw
        end

        def isa
          @raw['isa']
        end

        def display_name
          isa.sub(/\APBX/, '')
        end

        def to_s
          display_name.to_s
        end

        def inspect
          "<#{isa} name=`#{display_name}` UUID=`#{uuid}`>"
        end

        # Every object that refers to this one.
        def referrers
          @project.referrers_of(self)
        end

        # Removes the object and every reference to it. Objects that only this
        # one referred to go with it, as in the gem.
        def remove_from_project
          @project.remove_object(self)
        end

        def ==(other)
          other.equal?(self)
        end
        alias eql? ==

        def hash
          @uuid.hash
        end

        private

        def set_reference(key, obj)
          old = @project.objects_by_uuid[@raw[key]]
          if obj.nil?
            @raw.delete(key)
          else
            raise ArgumentError, "#{obj.inspect} is not an object of this project" unless obj.is_a?(AbstractObject) && obj.project.equal?(@project)

            @raw[key] = obj.uuid
            @project.note_reference(self, obj)
          end
          @project.drop_reference(self, old) if old && !old.equal?(obj)
        end

        def scalar_check(name, value)
          return PBXText.utf8(value) if value.is_a?(String)
          return value if value.is_a?(Array) || value.is_a?(Hash)

          # The gem refuses non-String scalars; a number is taken as its text
          # because Xcode itself stores numbers as text.
          return value.to_s if value.is_a?(Integer) || value.is_a?(Float)

          raise TypeError, "[Xcodeproj] Type checking error: got `#{value.inspect}` for attribute `#{name}` of #{isa}, expected a String"
        end
      end

      # Any isa this layer has no class for: kept and written back unchanged.
      class UnknownObject < AbstractObject
        def display_name
          @raw['name'] || @raw['path'] || isa
        end
      end

      # ---- references: files and groups --------------------------------------

      module Groupable
        def parent
          @project.parent_of(self)
        end

        def display_name
          return name if name
          return File.basename(path) if path && !path.empty?
          return 'Main Group' if equal?(@project.main_group)

          super
        end

        # Where the item is on disk, from its source tree and its parents' paths.
        def real_path
          tree = source_tree
          base =
            case tree
            when '<group>'
              parent_obj = parent
              if parent_obj.nil? || parent_obj.is_a?(PBXProject)
                dir = @project.root_object.project_dir_path
                dir && !dir.empty? ? @project.project_dir + dir : @project.project_dir
              else
                parent_obj.real_path
              end
            when 'SOURCE_ROOT'
              @project.project_dir
            when '<absolute>', nil
              nil
            else
              Pathname.new("${#{tree}}")
            end
          return base || Pathname.new('/') if path.nil? || path.empty?

          base ? (base + path).cleanpath : Pathname.new(path).cleanpath
        end

        def hierarchy_path
          p = parent
          return nil if p.nil? || p.is_a?(PBXProject)

          parent_path = p.hierarchy_path
          "#{parent_path}/#{display_name}"
        end
      end

      class PBXFileReference < AbstractObject
        include Groupable
        attribute :name
        attribute :path
        attribute :source_tree
        attribute :last_known_file_type
        attribute :explicit_file_type
        attribute :include_in_index
        attribute :file_encoding
        attribute :line_ending
        attribute :indent_width
        attribute :tab_width
        attribute :uses_tabs
        attribute :xc_language_specification_identifier, 'xcLanguageSpecificationIdentifier'
        attribute :wraps_lines

        def build_files
          referrers.select { |r| r.is_a?(PBXBuildFile) }
        end

        def set_last_known_file_type(type = nil)
          if type
            self.last_known_file_type = type
          elsif path
            ext = File.extname(path).delete_prefix('.')
            self.last_known_file_type = Constants::FILE_TYPES_BY_EXTENSION[ext]
          end
        end

        def file_type
          last_known_file_type || explicit_file_type
        end
      end

      class PBXReferenceProxy < AbstractObject
        include Groupable
        attribute :name
        attribute :path
        attribute :source_tree
        attribute :file_type
        has_one :remote_ref

        def build_files
          referrers.select { |r| r.is_a?(PBXBuildFile) }
        end
      end

      class PBXGroup < AbstractObject
        include Groupable
        attribute :name
        attribute :path
        attribute :source_tree
        attribute :uses_tabs
        attribute :indent_width
        attribute :tab_width
        attribute :wraps_lines
        has_many :children

        def files
          children.select { |c| c.is_a?(PBXFileReference) }
        end

        def groups
          children.select { |c| c.is_a?(PBXGroup) }
        end

        def recursive_children
          children.flat_map { |c| c.is_a?(PBXGroup) ? [c] + c.recursive_children : [c] }
        end

        def recursive_children_groups
          groups.flat_map { |g| [g] + g.recursive_children_groups }
        end

        def empty?
          children.empty?
        end

        def clear
          children.objects.each(&:remove_from_project)
        end
        alias remove_children_recursively clear

        def <<(obj)
          children << obj
          self
        end

        # The child group or file found along 'A/B' (or an Array of names),
        # matching display names. With should_create, missing groups are made
        # as name-only groups; otherwise nil when something is missing.
        def find_subpath(path, should_create = false)
          return self if path.nil?

          names = path.is_a?(Array) ? path.map(&:to_s) : path.to_s.split('/')
          names.reject!(&:empty?)
          # Names from a script's arguments may carry the locale's encoding;
          # the project's names are UTF-8.
          names.map! { |n| PBXText.utf8(n) }
          return self if names.empty?

          current = self
          names.each_with_index do |name, i|
            last = i == names.size - 1
            candidates = current.children.select { |c| c.display_name == name }
            found = last ? candidates.first : candidates.find { |c| c.is_a?(PBXGroup) }
            found ||= candidates.find { |c| c.is_a?(PBXGroup) }
            if found.nil?
              return nil unless should_create

              found = current.new_group(name)
            end
            current = found
          end
          current
        end

        def [](path)
          find_subpath(path, false)
        end

        def find_file_by_path(path)
          files.find { |f| f.path == path }
        end

        def new_group(name, path = nil, source_tree = :group)
          group = @project.new(PBXGroup)
          children << group
          group.set_path_with_source_tree(path, source_tree) if path
          group.name = name if name
          group
        end

        def new_reference(path, source_tree = :group)
          path = Pathname.new(path.to_s)
          ref = @project.new(PBXFileReference)
          children << ref
          ref.set_path_with_source_tree(path, source_tree)
          ref.set_last_known_file_type
          ref.include_in_index = nil if File.extname(path.to_s) == '.framework'
          ref
        end
        alias new_file new_reference

        def new_variant_group(name, path = nil, source_tree = :group)
          group = @project.new(PBXVariantGroup)
          children << group
          group.set_path_with_source_tree(path, source_tree) if path
          group.name = name if name
          group
        end

        def sort_by_type
          children.sort_by! { |c| [c.is_a?(PBXGroup) ? 0 : 1, c.display_name.downcase] }
        end
      end

      class PBXVariantGroup < PBXGroup; end

      class XCVersionGroup < PBXGroup
        attribute :current_version_uuid, 'currentVersion'
        attribute :version_group_type

        def current_version
          @project.objects_by_uuid[@raw['currentVersion']]
        end
      end

      # Folders that Xcode 16 and later keep in step with the disk themselves.
      class PBXFileSystemSynchronizedRootGroup < AbstractObject
        include Groupable
        attribute :name
        attribute :path
        attribute :source_tree
        attribute :explicit_file_types
        attribute :explicit_folders
        has_many :exceptions
      end

      class PBXFileSystemSynchronizedBuildFileExceptionSet < AbstractObject
        attribute :membership_exceptions
        has_one :target
      end

      module Groupable
        # Sets path and source tree the way the gem does: for the group and
        # project trees an absolute path becomes relative to the base folder.
        def set_path_with_source_tree(path, source_tree)
          path = Pathname.new(path.to_s)
          tree = source_tree.is_a?(Symbol) ? Constants::SOURCE_TREES_BY_KEY.fetch(source_tree) { raise ArgumentError, "[Xcodeproj] Unknown source tree `#{source_tree}`" } : source_tree.to_s
          self.source_tree = tree
          if path.absolute?
            case tree
            when '<group>'
              path = path.relative_path_from(parent ? parent.real_path : @project.project_dir)
            when 'SOURCE_ROOT'
              path = path.relative_path_from(@project.project_dir)
            end
          end
          self.path = path.to_s
          self.name = path.basename.to_s if path.to_s.include?('/') && respond_to?(:name=)
        end
      end

      # ---- build files and phases ---------------------------------------------

      class PBXBuildFile < AbstractObject
        has_one :file_ref
        has_one :product_ref
        attribute :settings
        attribute :platform_filter
        attribute :platform_filters

        def display_name
          return file_ref.display_name if file_ref
          return product_ref.display_name if product_ref

          super
        end
      end

      class AbstractBuildPhase < AbstractObject
        has_many :files
        attribute :build_action_mask
        attribute :run_only_for_deployment_postprocessing
        attribute :always_out_of_date
        attribute :comments
        attribute :name

        DEFAULT_NAMES = {
          'PBXSourcesBuildPhase' => 'Sources', 'PBXFrameworksBuildPhase' => 'Frameworks',
          'PBXResourcesBuildPhase' => 'Resources', 'PBXHeadersBuildPhase' => 'Headers',
          'PBXCopyFilesBuildPhase' => 'CopyFiles', 'PBXShellScriptBuildPhase' => 'ShellScript',
          'PBXRezBuildPhase' => 'Rez', 'PBXAppleScriptBuildPhase' => 'AppleScript'
        }.freeze

        def display_name
          name || DEFAULT_NAMES[isa] || super
        end

        def files_references
          files.map(&:file_ref)
        end

        def file_display_names
          files.map(&:display_name)
        end

        # Looked up by id without building the object list: scripts ask this
        # for every reference of large projects.
        def build_file(ref)
          return nil unless ref.respond_to?(:uuid)

          table = @project.objects_by_uuid
          (@raw['files'] || []).each do |id|
            bf = table[id]
            return bf if bf && bf.raw['fileRef'] == ref.uuid
          end
          nil
        end

        def include?(ref)
          !build_file(ref).nil?
        end

        def add_file_reference(ref, avoid_duplicates = false)
          if avoid_duplicates && (existing = build_file(ref))
            return existing
          end

          bf = @project.new(PBXBuildFile)
          bf.file_ref = ref
          files << bf
          bf
        end

        def remove_file_reference(ref)
          bf = build_file(ref)
          remove_build_file(bf) if bf
        end

        # Drops the build file; the file reference it pointed at stays.
        def remove_build_file(bf)
          bf.file_ref = nil
          bf.remove_from_project
        end

        def clear
          files.objects.each { |bf| remove_build_file(bf) }
        end
        alias clear_build_files clear

        def sort_by_display_name
          files.sort_by!(&:display_name)
        end
      end

      class PBXSourcesBuildPhase < AbstractBuildPhase; end
      class PBXFrameworksBuildPhase < AbstractBuildPhase; end
      class PBXResourcesBuildPhase < AbstractBuildPhase; end
      class PBXHeadersBuildPhase < AbstractBuildPhase; end
      class PBXRezBuildPhase < AbstractBuildPhase; end

      class PBXCopyFilesBuildPhase < AbstractBuildPhase
        # Xcode 26 names the destination (`dstSubfolder = Frameworks;`) where
        # older versions wrote its number; the names we know map back.
        DST_SUBFOLDER_NAMES = { 'Frameworks' => '10' }.freeze

        attribute :dst_path
        attribute :dst_subfolder_spec, reader: false
        attribute :dst_subfolder

        def dst_subfolder_spec
          @raw['dstSubfolderSpec'] || DST_SUBFOLDER_NAMES[@raw['dstSubfolder']]
        end

        def symbol_dst_subfolder_spec
          Constants::COPY_FILES_BUILD_PHASE_DESTINATIONS.key(dst_subfolder_spec)
        end

        # A phase in Xcode 26's form keeps that form when the destination has
        # a known name; otherwise the number is written, which every Xcode reads.
        def symbol_dst_subfolder_spec=(value)
          destination_code = Constants::COPY_FILES_BUILD_PHASE_DESTINATIONS[value]
          raise "[Xcodeproj] Value checking error: got `#{value.inspect}` for attribute: dst_subfolder_spec" unless destination_code

          name = DST_SUBFOLDER_NAMES.key(destination_code)
          if @raw.key?('dstSubfolder') && !@raw.key?('dstSubfolderSpec') && name
            @raw['dstSubfolder'] = name
          else
            @raw.delete('dstSubfolder')
            self.dst_subfolder_spec = destination_code
          end
        end
      end

      class PBXShellScriptBuildPhase < AbstractBuildPhase
        attribute :input_paths
        attribute :output_paths
        attribute :input_file_list_paths
        attribute :output_file_list_paths
        attribute :shell_path
        attribute :shell_script
        attribute :show_env_vars_in_log
        attribute :dependency_file
      end

      class PBXBuildRule < AbstractObject
        attribute :name
        attribute :compiler_spec
        attribute :file_type
        attribute :file_patterns
        attribute :is_editable
        attribute :output_files
        attribute :script
      end

      # ---- configurations --------------------------------------------------------

      class XCBuildConfiguration < AbstractObject
        attribute :name
        attribute :build_settings, reader: false
        has_one :base_configuration_reference

        def display_name
          name || super
        end

        def build_settings
          @raw['buildSettings'] ||= {}
        end
      end

      class XCConfigurationList < AbstractObject
        has_many :build_configurations
        attribute :default_configuration_is_visible
        attribute :default_configuration_name

        def [](name)
          build_configurations.find { |c| c.name == name }
        end

        def build_settings(name)
          self[name]&.build_settings
        end

        def display_name
          owner = referrers.find { |r| r.is_a?(AbstractTarget) || r.is_a?(PBXProject) }
          return super unless owner

          owner_name = owner.is_a?(PBXProject) ? @project.path.basename('.xcodeproj').to_s : owner.name
          "Build configuration list for #{owner.isa} \"#{owner_name}\""
        end
      end

      # ---- targets -----------------------------------------------------------------

      class AbstractTarget < AbstractObject
        attribute :name
        attribute :product_name
        has_one :build_configuration_list
        has_many :build_phases
        has_many :dependencies

        def display_name
          name || super
        end

        def build_configurations
          build_configuration_list ? build_configuration_list.build_configurations : []
        end

        def build_settings(configuration_name)
          build_configuration_list&.build_settings(configuration_name)
        end

        # {configuration name => value}: the target's own value, with
        # `$(inherited)` taken from the project's configuration of that name.
        # With resolve_against_xcconfig, base .xcconfig files, built-in names
        # and `$(NAME)` references are resolved too.
        def resolved_build_setting(key, resolve_against_xcconfig = false)
          build_configurations.each_with_object({}) do |config, result|
            project_config = @project.root_object.build_configuration_list&.[](config.name)
            result[config.name] =
              if resolve_against_xcconfig
                Project::SettingResolver.new(@project, config, project_config).resolve(key)
              else
                # Without a project value `$(inherited)` stays as written, as in the gem.
                own = config.build_settings[key]
                inherited = project_config&.build_settings&.[](key)
                inherited.nil? ? own : Project::SettingResolver.inherit(own, inherited)
              end
          end
        end

        def common_resolved_build_setting(key, resolve_against_xcconfig: false)
          values = resolved_build_setting(key, resolve_against_xcconfig).values.compact.uniq
          raise Informative, "[Xcodeproj] Consistency issue: build setting `#{key}` has multiple values: `#{values}`" if values.size > 1

          values.first
        end

        def shell_script_build_phases
          build_phases.select { |p| p.is_a?(PBXShellScriptBuildPhase) }
        end

        def copy_files_build_phases
          build_phases.select { |p| p.is_a?(PBXCopyFilesBuildPhase) }
        end

        def new_copy_files_build_phase(name = nil)
          phase = @project.new(PBXCopyFilesBuildPhase)
          phase.name = name if name
          build_phases << phase
          phase
        end

        def new_shell_script_build_phase(name = nil)
          phase = @project.new(PBXShellScriptBuildPhase)
          phase.name = name if name
          build_phases << phase
          phase
        end
      end

      class PBXNativeTarget < AbstractTarget
        attribute :product_type
        attribute :product_install_path
        has_one :product_reference
        has_many :build_rules
        has_many :package_product_dependencies
        has_many :file_system_synchronized_groups

        def source_build_phase
          find_or_create_phase(PBXSourcesBuildPhase)
        end

        def frameworks_build_phase
          find_or_create_phase(PBXFrameworksBuildPhase)
        end
        alias frameworks_build_phases frameworks_build_phase

        def resources_build_phase
          find_or_create_phase(PBXResourcesBuildPhase)
        end

        def headers_build_phase
          find_or_create_phase(PBXHeadersBuildPhase)
        end

        # Headers go to the headers phase, everything else to sources; a
        # reference already in the phase keeps its build file.
        def add_file_references(file_references, compiler_flags = {})
          file_references.map do |ref|
            ext = File.extname(ref.path.to_s).downcase
            phase = Constants::HEADER_FILES_EXTENSIONS.include?(ext) ? headers_build_phase : source_build_phase
            bf = phase.add_file_reference(ref, true)
            bf.settings = { 'COMPILER_FLAGS' => compiler_flags } if compiler_flags && !compiler_flags.empty?
            yield bf if block_given?
            bf
          end
        end

        def add_resources(resource_file_references)
          resource_file_references.each { |ref| resources_build_phase.add_file_reference(ref, true) }
        end

        def extension_target_type?
          product_type.to_s.include?('app-extension')
        end

        private

        def find_or_create_phase(klass)
          build_phases.find { |p| p.instance_of?(klass) } || begin
            phase = @project.new(klass)
            build_phases << phase
            phase
          end
        end
      end

      class PBXAggregateTarget < AbstractTarget; end

      class PBXLegacyTarget < AbstractTarget
        attribute :build_argument_string
        attribute :build_tool_path
        attribute :build_working_directory
        attribute :pass_build_settings_in_environment
      end

      # ---- project and the rest ------------------------------------------------------

      class PBXProject < AbstractObject
        attribute :attributes, reader: false
        attribute :compatibility_version
        attribute :development_region
        attribute :has_scanned_for_encodings
        attribute :known_regions
        attribute :project_dir_path
        attribute :project_root
        attribute :project_references
        attribute :preferred_project_object_version
        attribute :minimized_project_reference_proxies
        has_one :build_configuration_list
        has_one :main_group
        has_one :product_ref_group
        has_many :targets
        has_many :package_references

        def display_name
          'Project object'
        end

        def attributes
          @raw['attributes'] ||= {}
        end
      end

      class PBXContainerItemProxy < AbstractObject
        attribute :container_portal
        attribute :proxy_type
        attribute :remote_global_id_string, 'remoteGlobalIDString'
        attribute :remote_info
      end

      class PBXTargetDependency < AbstractObject
        attribute :name
        has_one :target
        has_one :target_proxy
        has_one :product_ref
        attribute :platform_filter
      end

      class XCSwiftPackageProductDependency < AbstractObject
        attribute :product_name
        has_one :package

        def display_name
          product_name || super
        end
      end

      class XCRemoteSwiftPackageReference < AbstractObject
        attribute :repositoryURL, 'repositoryURL'
        attribute :requirement

        def display_name
          url = repositoryURL.to_s
          "XCRemoteSwiftPackageReference \"#{File.basename(url, '.git')}\""
        end
      end

      class XCLocalSwiftPackageReference < AbstractObject
        attribute :relative_path

        def display_name
          "XCLocalSwiftPackageReference \"#{relative_path}\""
        end
      end

      KNOWN_CLASSES = constants.map { |c| const_get(c) }
                               .select { |c| c.is_a?(Class) && c < AbstractObject && !c.name.end_with?('::UnknownObject') }
                               .reject { |c| c.name.split('::').last.start_with?('Abstract') }
                               .to_h { |c| [c.isa, c] }.freeze

      def self.class_for(isa)
        KNOWN_CLASSES[isa] || UnknownObject
      end
    end
  end
end
