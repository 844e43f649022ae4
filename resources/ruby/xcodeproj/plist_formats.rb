# frozen_string_literal: true

require 'strscan'
require 'time'

module Xcodeproj
  # Readers for the two other property-list forms Xcode reads besides the
  # old-style text: XML (older CocoaPods wrote project files that way) and
  # binary ("bplist00"). Both give the same Ruby values as the text reader
  # where the forms overlap: Hashes in file order, Arrays, Strings; the typed
  # values of these forms come back as Integer, Float, true/false, Time and
  # PlistData.
  module PlistFormats
    class FormatError < Informative; end

    module_function

    # :text, :xml or :binary, from the first bytes.
    def form_of(data)
      return :binary if data.start_with?('bplist')

      head = data.byteslice(0, 64).dup.force_encoding(Encoding::BINARY).sub(/\A\xEF\xBB\xBF/n, '').lstrip
      head.start_with?('<') ? :xml : :text
    end

    # ---- XML ----------------------------------------------------------------------------

    # A reader of the property-list subset of XML, linear in the size of the
    # text (a general XML parser takes minutes on a large project).
    class XMLReader
      ENTITIES = { 'amp' => '&', 'lt' => '<', 'gt' => '>', 'quot' => '"', 'apos' => "'" }.freeze
      # Declarations, processing instructions and comments between elements.
      MISC = /(?:\s+|<\?.*?\?>|<!--.*?-->|<!DOCTYPE[^>\[]*(?:\[.*?\])?\s*>)*/m.freeze
      OPEN_TAG = %r{<([A-Za-z]+)(?:\s+[^>]*?)?\s*(/?)>}.freeze
      TEXT = /[^<]*/.freeze

      def initialize(text, source)
        @s = StringScanner.new(text)
        @source = source
      end

      def read
        @s.skip(MISC)
        name, empty = open_tag
        fail_at('the root element is not <plist>') unless name == 'plist'
        fail_at('<plist> is empty') if empty
        @s.skip(MISC)
        value = read_value
        @s.skip(MISC)
        close_tag('plist')
        @s.skip(MISC)
        fail_at('unexpected text after </plist>') unless @s.eos?
        value
      end

      private

      def fail_at(message)
        line = @s.string.byteslice(0, @s.pos).count("\n") + 1
        raise FormatError, "#{@source}: line #{line}: #{message}"
      end

      def open_tag
        fail_at(@s.eos? ? 'unexpected end of file' : "expected an element, found #{@s.peek(10).inspect}") unless @s.scan(OPEN_TAG)
        [@s[1], @s[2] == '/']
      end

      def close_tag(name)
        fail_at("expected </#{name}>") unless @s.skip(%r{</#{name}\s*>})
      end

      def text_until_close(name)
        raw = @s.scan(TEXT)
        close_tag(name)
        decode(raw)
      end

      def decode(raw)
        text = raw.include?('&') ? raw.gsub(/&(#x\h+|#\d+|\w+);/) { entity(Regexp.last_match(1)) } : raw
        text.include?("\r") ? text.gsub(/\r\n?/, "\n") : text
      end

      def entity(name)
        if name.start_with?('#x') then [name[2..].hex].pack('U')
        elsif name.start_with?('#') then [name[1..].to_i].pack('U')
        else ENTITIES.fetch(name) { fail_at("unknown entity &#{name};") }
        end
      end

      def read_value(tag = open_tag)
        name, empty = tag
        case name
        when 'dict' then empty ? {} : read_dict
        when 'array' then empty ? [] : read_array
        when 'string' then empty ? +'' : text_until_close('string')
        when 'key' then fail_at('<key> outside a dictionary')
        when 'true', 'false'
          close_tag(name) unless empty
          name == 'true'
        when 'integer' then number(empty ? '' : text_until_close('integer')) { |t| Integer(t, 10) }
        when 'real' then number(empty ? '' : text_until_close('real')) { |t| Float(t) }
        when 'date' then number(empty ? '' : text_until_close('date')) { |t| Time.iso8601(t) }
        when 'data' then PlistData.new((empty ? '' : text_until_close('data')).unpack1('m'))
        else fail_at("unknown element <#{name}>")
        end
      end

      def number(text)
        yield text.strip
      rescue ArgumentError
        fail_at("not a valid value: #{text.strip.inspect}")
      end

      def read_dict
        dict = {}
        loop do
          @s.skip(MISC)
          return dict if @s.skip(%r{</dict\s*>})

          name, empty = open_tag
          fail_at("expected <key> in a dictionary, found <#{name}>") unless name == 'key'
          key = empty ? +'' : text_until_close('key')
          @s.skip(MISC)
          fail_at("dictionary key #{key.inspect} has no value") if @s.check(%r{</dict\s*>})
          dict[key] = read_value
        end
      end

      def read_array
        array = []
        loop do
          @s.skip(MISC)
          return array if @s.skip(%r{</array\s*>})

          array << read_value
        end
      end
    end

    def read_xml(data, source)
      text = data.dup.force_encoding(Encoding::UTF_8)
      raise FormatError, "#{source}: not valid UTF-8" unless text.valid_encoding?

      XMLReader.new(text.delete_prefix("\uFEFF"), source).read
    end

    # ---- binary ---------------------------------------------------------------------------

    # Apple's binary property list: a header, the objects, a table of their
    # offsets and a 32-byte trailer that says where everything is.
    class BinaryReader
      def initialize(data, source)
        @data = data.b
        @source = source
      end

      def read
        fail!('too short for a binary property list') if @data.bytesize < 40 || !@data.start_with?('bplist')
        trailer = @data.byteslice(-32, 32)
        @offset_size, @ref_size = trailer.unpack('x6CC')
        count, top, table = trailer.unpack('x8Q>Q>Q>')
        # Writers use the fewest bytes that hold every offset and reference (3 is common).
        fail!('bad trailer') unless (1..8).cover?(@offset_size) && (1..8).cover?(@ref_size)
        fail!('bad trailer') if count.zero? || top >= count || table + (count * @offset_size) > @data.bytesize - 32
        @offsets = Array.new(count) { |i| sized_int(table + (i * @offset_size), @offset_size) }
        @scalars = {}
        @open = {}
        # Containers may be shared by reference; each use gets its own copy (the project is
        # edited in place), within a budget so that a hostile file of nested shared containers
        # cannot make the copies grow without bound.
        @budget = (4 * count) + 10_000
        object(top)
      end

      private

      def fail!(message)
        raise FormatError, "#{@source}: #{message}"
      end

      # An unsigned big-endian integer of `size` bytes.
      def sized_int(pos, size)
        bytes = @data.byteslice(pos, size)
        fail!('truncated data') if bytes.nil? || bytes.bytesize < size
        case size
        when 1 then bytes.getbyte(0)
        when 2 then bytes.unpack1('n')
        when 4 then bytes.unpack1('N')
        when 8 then bytes.unpack1('Q>')
        else bytes.each_byte.inject(0) { |acc, b| (acc << 8) | b }
        end
      end

      # Writers share equal values (a name used by many objects is stored
      # once); scalars are decoded once and handed out as copies. A container
      # that (directly or not) holds itself is refused instead of looping.
      def object(ref)
        fail!("object #{ref} does not exist") if ref >= @offsets.size
        if @scalars.key?(ref)
          value = @scalars[ref]
          return value.is_a?(String) ? value.dup : value
        end
        fail!('an object contains itself') if @open[ref]
        @budget -= 1
        fail!('too many shared objects') if @budget.negative?

        @open[ref] = true
        value = decode(@offsets[ref])
        @open.delete(ref)
        @scalars[ref] = value unless value.is_a?(Hash) || value.is_a?(Array)
        value.is_a?(String) ? value.dup : value
      end

      # The element count of a container or string: the marker's low nibble,
      # or an integer object that follows when the nibble is 0xF.
      def length_at(pos, nibble)
        return [nibble, pos + 1] if nibble != 0xF

        marker = sized_int(pos + 1, 1)
        fail!('bad length') unless (marker >> 4) == 0x1
        size = 1 << (marker & 0xF)
        [sized_int(pos + 2, size), pos + 2 + size]
      end

      def bytes_at(pos, length)
        bytes = @data.byteslice(pos, length)
        fail!('truncated data') if bytes.nil? || bytes.bytesize < length
        bytes
      end

      def decode(pos)
        marker = sized_int(pos, 1)
        kind = marker >> 4
        nibble = marker & 0xF
        case kind
        when 0x0
          { 0x8 => false, 0x9 => true }.fetch(nibble) { fail!(format('unsupported marker 0x%02x', marker)) }
        when 0x1
          size = 1 << nibble
          fail!('integer too wide') if size > 16
          value = bytes_at(pos + 1, size).unpack('C*').inject(0) { |acc, b| (acc << 8) | b }
          size >= 8 && value >= (1 << ((size * 8) - 1)) ? value - (1 << (size * 8)) : value
        when 0x2
          size = 1 << nibble
          fail!('bad real') unless [4, 8].include?(size)
          bytes_at(pos + 1, size).unpack1(size == 4 ? 'g' : 'G')
        when 0x3
          Time.at(Time.utc(2001, 1, 1).to_f + bytes_at(pos + 1, 8).unpack1('G')).utc
        when 0x4
          length, start = length_at(pos, nibble)
          PlistData.new(bytes_at(start, length))
        when 0x5
          length, start = length_at(pos, nibble)
          bytes_at(start, length).force_encoding(Encoding::UTF_8)
        when 0x6
          length, start = length_at(pos, nibble)
          bytes_at(start, length * 2).force_encoding(Encoding::UTF_16BE).encode(Encoding::UTF_8)
        when 0xA
          length, start = length_at(pos, nibble)
          Array.new(length) { |i| object(sized_int(start + (i * @ref_size), @ref_size)) }
        when 0xD
          length, start = length_at(pos, nibble)
          keys = Array.new(length) { |i| object(sized_int(start + (i * @ref_size), @ref_size)) }
          values = Array.new(length) { |i| object(sized_int(start + ((length + i) * @ref_size), @ref_size)) }
          fail!('a dictionary key is not a string') unless keys.all? { |k| k.is_a?(String) }
          keys.zip(values).to_h
        else
          fail!(format('unsupported marker 0x%02x', marker))
        end
      rescue EncodingError
        fail!('a string is not valid text')
      end
    end

    def read_binary(data, source)
      BinaryReader.new(data, source).read
    end
  end
end
