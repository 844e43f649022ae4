# frozen_string_literal: true

module Xcodeproj
  class Project
    # Works out the value a build setting has for one configuration of a
    # target, layer over layer: built-in names, the project's configuration
    # (over its .xcconfig), the target's .xcconfig, the target's own value,
    # then the environment. `$(inherited)` takes what the layers below gave;
    # `$(NAME)` and `${NAME}` are expanded against the same configuration.
    class SettingResolver
      INHERITED = /\$[({]inherited[)}]/.freeze
      REFERENCE = /\$(?:\(([A-Za-z0-9_:.\-]+)\)|\{([A-Za-z0-9_:.\-]+)\})/.freeze

      class Cycle < StandardError; end

      # The target's value with `$(inherited)` replaced by the project's.
      def self.inherit(value, inherited)
        case value
        when nil then inherited
        when Array
          value.flat_map do |v|
            if v.is_a?(String) && v.match?(/\A\$[({]inherited[)}]\z/)
              inherited.nil? ? [] : Array(inherited)
            else
              [v]
            end
          end
        when String
          return value unless value.match?(INHERITED)

          replacement = inherited.is_a?(Array) ? inherited.join(' ') : inherited.to_s
          value.gsub(INHERITED) { replacement }
        else
          value
        end
      end

      def initialize(project, config, project_config)
        @layers = [
          { 'CONFIGURATION' => config.name.to_s, 'SRCROOT' => project.project_dir.to_s },
          xcconfig_settings(project_config),
          project_config ? project_config.build_settings : {},
          xcconfig_settings(config),
          config.build_settings
        ]
      end

      def resolve(key)
        resolve_name(key, [])
      rescue Cycle
        nil
      end

      private

      def resolve_name(key, stack)
        raise Cycle if stack.include?(key)

        value = nil
        @layers.each do |layer|
          value = self.class.inherit(layer[key], value) if layer.key?(key)
        end
        value = ENV[key] if ENV.key?(key)
        expand(value, stack + [key])
      end

      def expand(value, stack)
        case value
        when Array then value.map { |v| expand(v, stack) }
        when String
          value.gsub(REFERENCE) do
            name = Regexp.last_match(1) || Regexp.last_match(2)
            if name.include?(':')
              Regexp.last_match(0) # modifiers such as :rfc1034identifier stay as written
            else
              resolved = resolve_name(name, stack)
              resolved.is_a?(Array) ? resolved.join(' ') : resolved.to_s
            end
          end
        else
          value
        end
      end

      def xcconfig_settings(config)
        ref = config&.base_configuration_reference
        return {} unless ref.respond_to?(:real_path)

        read_xcconfig(ref.real_path.to_s, [])
      rescue SystemCallError
        {}
      end

      # Plain `KEY = value` lines and #include; conditional settings
      # (KEY[sdk=...]) are left out.
      def read_xcconfig(path, seen)
        return {} if seen.include?(path) || !File.file?(path)

        seen << path
        settings = {}
        File.foreach(path, encoding: 'UTF-8') do |line|
          line = line.sub(%r{//.*}, '').strip
          if (m = line.match(/\A#include\??\s+"([^"]+)"/))
            inc = File.expand_path(m[1], File.dirname(path))
            settings.merge!(read_xcconfig(inc, seen))
          elsif (m = line.match(/\A([A-Za-z0-9_]+)\s*=\s*(.*?);?\z/))
            settings[m[1]] = self.class.inherit(m[2], settings[m[1]])
          end
        end
        settings
      end
    end
  end
end
