# frozen_string_literal: true

module Xcodeproj
  class Project
    # Writes a project the way Xcode does: objects grouped in isa sections
    # (sections and entries sorted), `isa` first and the other keys in byte
    # order, build files and file references on one line, and every id
    # followed by the name Xcode shows for it.
    class Writer
      ONE_LINE_ISAS = %w[PBXBuildFile PBXFileReference].freeze
      ROOT_KEY = 'isa'

      def initialize(project, project_name)
        @project = project
        @project_name = project_name
        @objects = project.objects_by_uuid
        @quoted = {}
      end

      def write
        @comments = compute_comments
        out = +"// !$*UTF8*$!\n{\n"
        root = @project.instance_variable_get(:@root)
        root.keys.sort.each do |key|
          if key == 'objects'
            out << "\tobjects = {\n"
            write_objects(out)
            out << "\t};\n"
          else
            out << "\t" << quote(key) << ' = '
            write_value(out, root[key], 1, false)
            out << ";\n"
          end
        end
        out << "}\n"
        out
      end

      private

      def write_objects(out)
        by_isa = Hash.new { |h, k| h[k] = [] }
        @objects.each { |uuid, obj| by_isa[obj.isa] << uuid }
        by_isa.keys.sort.each do |isa|
          out << "\n/* Begin " << isa << " section */\n"
          one_line = ONE_LINE_ISAS.include?(isa)
          by_isa[isa].sort.each do |uuid|
            obj = @objects[uuid]
            out << "\t\t" << quote(uuid)
            comment = @comments[uuid]
            out << ' /* ' << comment << ' */' if comment
            out << ' = '
            write_object(out, obj, one_line)
            out << ";\n"
          end
          out << '/* End ' << isa << " section */\n"
        end
      end

      def write_object(out, obj, one_line)
        raw = obj.raw
        keys = raw.keys.sort
        keys.delete(ROOT_KEY) && keys.unshift(ROOT_KEY)
        no_annotation = obj.is_a?(Object::PBXProject) ? 'attributes' : nil
        if one_line
          out << '{'
          keys.each do |key|
            out << quote(key) << ' = '
            write_value(out, raw[key], 0, true, key == no_annotation || NON_REFERENCE_KEYS.include?(key))
            out << '; '
          end
          out << '}'
        else
          out << "{\n"
          keys.each do |key|
            out << "\t\t\t" << quote(key) << ' = '
            write_value(out, raw[key], 3, false, key == no_annotation || NON_REFERENCE_KEYS.include?(key))
            out << ";\n"
          end
          out << "\t\t}"
        end
      end

      def write_value(out, value, depth, inline, plain = false)
        case value
        when String
          out << quote(value)
          unless plain
            comment = @comments[value]
            out << ' /* ' << comment << ' */' if comment && @objects.key?(value)
          end
        when Array
          if inline
            out << '('
            value.each do |v|
              write_value(out, v, depth, true, plain)
              out << ', '
            end
            out << ')'
          else
            out << "(\n"
            tabs = "\t" * (depth + 1)
            value.each do |v|
              out << tabs
              write_value(out, v, depth + 1, false, plain)
              out << ",\n"
            end
            out << ("\t" * depth) << ')'
          end
        when Hash
          keys = value.keys
          # Keys set by scripts may be Symbols; they sort (and are written) as text.
          keys = keys.all?(String) ? keys.sort : keys.sort_by(&:to_s)
          if inline
            out << '{'
            keys.each do |k|
              out << quote(k) << ' = '
              write_value(out, value[k], depth, true, plain || NON_REFERENCE_KEYS.include?(k))
              out << '; '
            end
            out << '}'
          else
            out << "{\n"
            tabs = "\t" * (depth + 1)
            keys.each do |k|
              out << tabs << quote(k) << ' = '
              write_value(out, value[k], depth + 1, false, plain || NON_REFERENCE_KEYS.include?(k))
              out << ";\n"
            end
            out << ("\t" * depth) << '}'
          end
        when PlistData
          out << '<' << value.bytes.unpack1('H*') << '>'
        when Integer, Float
          # Xcode keeps numbers as text; a script's 5 or 5.0 means "5" or "5.0".
          out << quote(value.to_s)
        when Symbol
          out << quote(value.to_s)
        else
          raise TypeError, "[Xcodeproj] cannot write #{value.class} (#{value.inspect}) into a project file"
        end
      end

      def quote(str)
        @quoted[str] ||= PBXText.quote(str.to_s)
      end

      # ---- annotations ---------------------------------------------------------

      def compute_comments
        phase_of = {}
        list_owner = {}
        exception_owner = {}
        @objects.each_value do |obj|
          case obj
          when Object::AbstractBuildPhase
            (obj.raw['files'] || []).each { |id| phase_of[id] ||= obj }
          when Object::PBXFileSystemSynchronizedRootGroup
            (obj.raw['exceptions'] || []).each { |id| exception_owner[id] ||= obj }
          end
          if obj.is_a?(Object::AbstractTarget) || obj.is_a?(Object::PBXProject)
            list_id = obj.raw['buildConfigurationList']
            list_owner[list_id] ||= obj if list_id
          end
        end

        comments = {}
        @objects.each do |uuid, obj|
          comment =
            case obj
            when Object::PBXBuildFile
              build_file_comment(obj, phase_of[uuid])
            when Object::XCConfigurationList
              owner = list_owner[uuid]
              if owner
                owner_name = owner.is_a?(Object::PBXProject) ? @project_name : owner.raw['name']
                "Build configuration list for #{owner.isa} \"#{owner_name}\""
              else
                @project.file_comment(uuid)
              end
            when Object::PBXFileSystemSynchronizedBuildFileExceptionSet
              folder = exception_owner[uuid]
              target = @objects[obj.raw['target']]
              if folder && target
                "Exceptions for \"#{reference_name(folder)}\" folder in \"#{target.raw['name']}\" target"
              else
                @project.file_comment(uuid)
              end
            when Object::PBXGroup, Object::PBXFileReference, Object::PBXReferenceProxy,
                 Object::PBXFileSystemSynchronizedRootGroup
              reference_name(obj)
            when Object::UnknownObject
              @project.file_comment(uuid)
            when Object::XCRemoteSwiftPackageReference, Object::XCLocalSwiftPackageReference
              # Package names come from Xcode's own reading of the URL or
              # folder; what it wrote is kept, our guess only serves new ones.
              @project.file_comment(uuid) || obj.display_name
            when Object::PBXProject, Object::AbstractBuildPhase, Object::AbstractTarget,
                 Object::XCBuildConfiguration, Object::XCSwiftPackageProductDependency
              obj.display_name
            else
              obj.isa
            end
          comments[uuid] = comment if comment && !@project.written_without_comment?(uuid)
        end
        comments
      end

      # Xcode names a file or group after its `name`, else after its whole
      # `path`, folders included (a product `libC/C++ Library.dylib` is
      # annotated with that path, not its last part).
      def reference_name(obj)
        name = obj.raw['name']
        return name if name

        path = obj.raw['path']
        path && !path.empty? ? path : nil
      end

      def build_file_comment(build_file, phase)
        ref = @objects[build_file.raw['fileRef']]
        product = @objects[build_file.raw['productRef']]
        file_part =
          if ref
            ref.is_a?(Object::UnknownObject) ? @project.file_comment(ref.uuid) : reference_name(ref)
          elsif product
            product.display_name
          end
        return @project.file_comment(build_file.uuid) unless phase && file_part

        "#{file_part} in #{phase.display_name}"
      end
    end
  end
end
