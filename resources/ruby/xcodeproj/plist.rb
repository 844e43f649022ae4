# frozen_string_literal: true

require 'time'

module Xcodeproj
  # Property list files (Info.plist, entitlements). Reads XML and old-style
  # text lists; writes XML as Xcode does: Apple's DOCTYPE, tab indentation,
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
      if data.start_with?('bplist')
        raise Informative, "The plist file at path `#{path}` is a binary property list, which this layer cannot read."
      end

      text = data.dup.force_encoding(Encoding::UTF_8)
      text = text.delete_prefix("\uFEFF") if text.valid_encoding?
      if text.lstrip.start_with?('<')
        read_xml(text, path)
      else
        PBXText.parse(text, path)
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

    # ---- reading ----------------------------------------------------------------

    def read_xml(text, path)
      require 'rexml/document'
      begin
        doc = REXML::Document.new(text)
      rescue REXML::ParseException => e
        raise Informative, "The plist file at path `#{path}` is not a valid property list: #{e.message.lines.first&.strip}"
      end
      plist = doc.root
      raise Informative, "The plist file at path `#{path}` is not a property list." unless plist && plist.name == 'plist'

      node = plist.elements.first
      raise Informative, "The plist file at path `#{path}` is empty." unless node

      xml_value(node, path)
    end

    def xml_value(node, path)
      case node.name
      when 'dict'
        result = {}
        children = node.elements.to_a
        children.each_slice(2) do |key, value|
          raise Informative, "The plist file at path `#{path}` has a dictionary without a value for a key." unless key&.name == 'key' && value

          result[key.text.to_s] = xml_value(value, path)
        end
        result
      when 'array' then node.elements.map { |e| xml_value(e, path) }
      when 'string' then node.text.to_s
      when 'integer' then Integer(node.text.to_s.strip, 10)
      when 'real' then Float(node.text.to_s.strip)
      when 'true' then true
      when 'false' then false
      when 'date' then Time.iso8601(node.text.to_s.strip)
      when 'data' then PlistData.new(node.text.to_s.unpack1('m'))
      else
        raise Informative, "The plist file at path `#{path}` holds an unknown element <#{node.name}>."
      end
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
