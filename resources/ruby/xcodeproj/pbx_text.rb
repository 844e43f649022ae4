# frozen_string_literal: true

require 'strscan'

module Xcodeproj
  # Raw bytes of a `<hex>` value in an old-style property list. Kept as its own
  # type so that a round trip writes it back as data, not as a string.
  class PlistData
    attr_reader :bytes

    def initialize(bytes)
      @bytes = bytes.b
    end

    def ==(other)
      other.is_a?(PlistData) && other.bytes == bytes
    end
    alias eql? ==

    def hash
      bytes.hash
    end

    def to_s
      bytes.unpack1('H*')
    end
  end

  # Reader and writer for the old-style ("ASCII") property list that
  # project.pbxproj is made of. Every scalar is a String, dictionaries are
  # Hashes in file order, arrays are Arrays, `<hex>` values are PlistData.
  module PBXText
    class ParseError < Informative; end

    HEADER = '// !$*UTF8*$!'

    # Characters Xcode accepts in an unquoted string when reading.
    UNQUOTED = %r{[A-Za-z0-9_$/:.\-]+}.freeze
    # Runs of white space and comments between tokens.
    SKIP = %r{(?:[ \t\r\n\f\v]+|//[^\n]*|/\*.*?\*/)+}m.freeze
    QUOTED_DOUBLE = /"((?:[^"\\]|\\.)*)"/m.freeze
    QUOTED_SINGLE = /'((?:[^'\\]|\\.)*)'/m.freeze
    DATA = /<([0-9a-fA-F \t\r\n]*)>/.freeze
    # Punctuation together with the space and comments around it, so that
    # each costs one scan.
    SPACE = %r{(?:[ \t\r\n\f\v]+|//[^\n]*|/\*.*?\*/)*}m.freeze
    EQUALS = /#{SPACE}=#{SPACE}/m.freeze
    SEMICOLON = /#{SPACE};/m.freeze
    COMMA = /#{SPACE},/m.freeze
    CLOSE_DICT = /\}/.freeze
    CLOSE_ARRAY = /\)/.freeze
    CLOSE_ARRAY_AFTER_SPACE = /#{SPACE}\)/m.freeze

    ESCAPES = {
      'a' => "\a", 'b' => "\b", 'f' => "\f", 'n' => "\n", 'r' => "\r",
      't' => "\t", 'v' => "\v", '\\' => '\\', '"' => '"', "'" => "'", "\n" => "\n"
    }.freeze

    module_function

    # Parses the text of a property list. Raises ParseError with the line of the
    # fault when the text is not a well-formed property list.
    def parse(text, source = nil)
      text = text.dup.force_encoding(Encoding::UTF_8)
      raise ParseError, "#{source || 'property list'}: not valid UTF-8" unless text.valid_encoding?

      Parser.new(text, source).parse
    end

    class Parser
      def initialize(text, source)
        @s = StringScanner.new(text)
        @source = source || 'property list'
      end

      def parse
        skip
        value = read_value
        skip
        fail_at('unexpected text after the end of the property list') unless @s.eos?
        value
      end

      private

      def skip
        @s.skip(SKIP)
      end

      def fail_at(message)
        line = @s.string.byteslice(0, @s.pos).count("\n") + 1
        raise ParseError, "#{@source}: line #{line}: #{message}"
      end

      def read_value
        if @s.skip(/\{/)
          read_dict
        elsif @s.skip(/\(/)
          read_array
        elsif (str = @s.scan(UNQUOTED))
          str
        elsif @s.scan(QUOTED_DOUBLE) || @s.scan(QUOTED_SINGLE)
          body = @s[1]
          body.include?('\\') ? unescape(body) : body
        elsif @s.scan(DATA)
          PlistData.new([@s[1].gsub(/\s+/, '')].pack('H*'))
        elsif @s.eos?
          fail_at('unexpected end of file')
        else
          fail_at("unexpected character #{@s.peek(1).inspect}")
        end
      end

      def read_dict
        dict = {}
        while true
          @s.skip(SKIP)
          return dict if @s.skip(CLOSE_DICT)

          key = read_key
          fail_at("expected '=' after key #{key.inspect}") unless @s.skip(EQUALS)
          dict[key] = read_value
          fail_at("expected ';' after the value of #{key.inspect}") unless @s.skip(SEMICOLON)
        end
      end

      def read_key
        if (str = @s.scan(UNQUOTED))
          str
        elsif @s.scan(QUOTED_DOUBLE) || @s.scan(QUOTED_SINGLE)
          body = @s[1]
          body.include?('\\') ? unescape(body) : body
        elsif @s.eos?
          fail_at('unexpected end of file inside a dictionary')
        else
          fail_at("expected a key, found #{@s.peek(1).inspect}")
        end
      end

      def read_array
        array = []
        while true
          @s.skip(SKIP)
          return array if @s.skip(CLOSE_ARRAY)

          array << read_value
          next if @s.skip(COMMA)
          return array if @s.skip(CLOSE_ARRAY_AFTER_SPACE)

          fail_at("expected ',' or ')' in an array")
        end
      end

      def unescape(body)
        body.gsub(/\\(U[dD][89abAB]\h\h\\U[dD][c-fC-F]\h\h|U\h{4}|[0-7]{1,3}|.)/m) do
          esc = Regexp.last_match(1)
          if esc.length == 11
            # A character outside the Basic Multilingual Plane, written as
            # two UTF-16 halves.
            high = esc[1, 4].hex
            low = esc[7, 4].hex
            [0x10000 + ((high - 0xD800) << 10) + (low - 0xDC00)].pack('U')
          elsif esc.length == 5 && esc.start_with?('U')
            [esc[1, 4].hex].pack('U')
          elsif esc =~ /\A[0-7]+\z/
            [esc.oct].pack('U')
          else
            ESCAPES.fetch(esc, esc)
          end
        end
      end
    end

    # --- writing -------------------------------------------------------------

    SAFE_UNQUOTED = %r{\A[A-Za-z0-9_./]+\z}.freeze
    WRITE_ESCAPES = {
      '\\' => '\\\\', '"' => '\\"', "\n" => '\\n', "\t" => '\\t', "\r" => '\\r',
      "\a" => '\\a', "\b" => '\\b', "\f" => '\\f', "\v" => '\\v'
    }.freeze
    NEEDS_ESCAPE = /[\\"\x00-\x1f]/.freeze

    # Project files are UTF-8. Text from a script's arguments carries the
    # locale's encoding (binary or US-ASCII under a C locale) while holding
    # UTF-8 bytes; it is taken as UTF-8, and refused when it is not.
    def utf8(str)
      return str if str.encoding == Encoding::UTF_8 && str.valid_encoding?

      text =
        if [Encoding::BINARY, Encoding::US_ASCII, Encoding::UTF_8].include?(str.encoding)
          str.dup.force_encoding(Encoding::UTF_8)
        else
          begin
            str.encode(Encoding::UTF_8)
          rescue EncodingError
            str.dup.force_encoding(Encoding::UTF_8)
          end
        end
      raise Informative, "[Xcodeproj] text is not valid UTF-8: #{str.b.inspect}" unless text.valid_encoding?

      text
    end

    # The text of a string as Xcode writes it: bare when it is made of safe
    # characters only, quoted (with escapes) otherwise.
    def quote(str)
      str = utf8(str)
      return str if SAFE_UNQUOTED.match?(str) && !str.start_with?('___')
      return "\"#{str}\"" unless NEEDS_ESCAPE.match?(str)

      escaped = str.gsub(NEEDS_ESCAPE) do |c|
        WRITE_ESCAPES[c] || format('\\U%04x', c.ord)
      end
      "\"#{escaped}\""
    end
  end
end
