# frozen_string_literal: true

require 'time'

module Xcodeproj
  # Property list files (Info.plist, entitlements). Reads XML, binary and
  # old-style text lists; writes XML as Xcode does: Apple's DOCTYPE, tab indentation,
  # keys sorted.
  module Plist
    XML_HEADER = <<~XML
      <?xml version="1.0" encoding="UTF-8"?>
      <!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
      <plist version="1.0">
    XML

    module_function

    def read_from_path(path)
      path = path.to_s
      raise Informative, "The plist file at path `#{path}` doesn't exist." unless File.exist?(path)

      data = File.binread(path)
      case PlistFormats.form_of(data)
      when :binary then PlistFormats.read_binary(data, path)
      when :xml then PlistFormats.read_xml(data, path)
      else
        text = data.dup.force_encoding(Encoding::UTF_8)
        PBXText.parse(text.valid_encoding? ? text.delete_prefix("\uFEFF") : text, path)
      end
    end

    def write_to_path(hash, path)
      raise TypeError, "The given `#{hash.inspect}` must be a hash or respond to to_hash" unless hash.is_a?(Hash) || hash.respond_to?(:to_hash)

      hash = hash.to_hash unless hash.is_a?(Hash)
      out = +XML_HEADER
      write_xml_value(out, hash, 0)
      out << "</plist>\n"
      Project.atomic_write(path.to_s, out)
    end

    # ---- writing ----------------------------------------------------------------

    def escape(text)
      PBXText.utf8(text.to_s).gsub(/[&<>]/, '&' => '&amp;', '<' => '&lt;', '>' => '&gt;')
    end

    def write_xml_value(out, value, depth)
      tabs = "\t" * depth
      case value
      when Hash
        if value.empty?
          out << tabs << "<dict/>\n"
        else
          out << tabs << "<dict>\n"
          value.keys.map(&:to_s).sort.each do |key|
            v = value.key?(key) ? value[key] : value[key.to_sym]
            out << tabs << "\t<key>" << escape(key) << "</key>\n"
            write_xml_value(out, v, depth + 1)
          end
          out << tabs << "</dict>\n"
        end
      when Array
        if value.empty?
          out << tabs << "<array/>\n"
        else
          out << tabs << "<array>\n"
          value.each { |v| write_xml_value(out, v, depth + 1) }
          out << tabs << "</array>\n"
        end
      when String, Symbol then out << tabs << '<string>' << escape(value) << "</string>\n"
      when Integer then out << tabs << '<integer>' << value.to_s << "</integer>\n"
      when Float then out << tabs << '<real>' << value.to_s << "</real>\n"
      when true then out << tabs << "<true/>\n"
      when false then out << tabs << "<false/>\n"
      when Time then out << tabs << '<date>' << value.utc.iso8601 << "</date>\n"
      when PlistData
        out << tabs << "<data>\n"
        [value.bytes].pack('m60').each_line { |l| out << tabs << l }
        out << tabs << "</data>\n"
      else
        raise TypeError, "Cannot write #{value.class} into a property list"
      end
    end
  end
end
