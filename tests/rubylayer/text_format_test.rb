# frozen_string_literal: true

require 'test_helper'

# The old-style property list of project.pbxproj: what we accept when
# reading and how we write strings.
class TextFormatTest < Minitest::Test
  include LayerTestHelper
  T = Xcodeproj::PBXText

  def test_quoting_follows_xcode
    {
      'Release' => 'Release',
      'sourcecode.c.objc' => 'sourcecode.c.objc',
      'Classes/Main.mm' => 'Classes/Main.mm',
      'under_score1' => 'under_score1',
      '' => '""',
      '<group>' => '"<group>"',
      '$(inherited)' => '"$(inherited)"',
      '-ObjC' => '"-ObjC"',
      'com.apple.product-type.application' => '"com.apple.product-type.application"',
      'two words' => '"two words"',
      '___VARIABLE' => '"___VARIABLE"',
      'a___b' => 'a___b',
      "it's" => "\"it's\"",
      '关东升' => '"关东升"',
      'say "hi"' => '"say \\"hi\\""',
      'back\\slash' => '"back\\\\slash"',
      "line\nnext\ttab" => '"line\\nnext\\ttab"',
      "bell\a" => '"bell\\a"',
      "nul\u0001" => '"nul\\U0001"'
    }.each do |input, expected|
      assert_equal expected, T.quote(input), "quoting #{input.inspect}"
    end
  end

  def test_written_strings_read_back_unchanged
    ["plain", "", "with space", "quote \" and \\ back", "ctl \a\b\f\v\r\n\t\u0001\u001f", "emoji 😀 and 汉字", "'single'"].each do |s|
      text = "{k = #{T.quote(s)};}"
      assert_equal({ 'k' => s }, T.parse(text), "round trip of #{s.inspect}")
    end
  end

  def test_reader_accepts_comments_quotes_escapes_and_data
    text = <<~'PLIST'
      // !$*UTF8*$!
      { /* a comment */
        bare = abc$X-1:2/3.4; // trailing comment
        "quoted key" = 'single \'quoted\'';
        esc = "\U00e9\UD83D\UDE00\101\n";
        data = <0aff 10>;
        list = (a, "b", /* c */ d,);
        emptyList = ();
        nested = {inner = {};};
      }
    PLIST
    value = T.parse(text)
    assert_equal 'abc$X-1:2/3.4', value['bare']
    assert_equal "single 'quoted'", value['quoted key']
    assert_equal "é😀A\n", value['esc']
    assert_equal Xcodeproj::PlistData.new("\x0a\xff\x10".b), value['data']
    assert_equal %w[a b d], value['list']
    assert_equal [], value['emptyList']
    assert_equal({ 'inner' => {} }, value['nested'])
    assert_equal %w[bare quoted\ key esc data list emptyList nested], value.keys, 'keys keep file order'
  end

  def test_broken_text_raises_with_the_line_of_the_fault
    {
      "{\n a = b;\n c = d\n}" => [/line 3/, /expected ';' after the value of "c"/],
      "{\n a = (b c);\n}" => [/line 2/, /expected ',' or '\)'/],
      "{\n a = \"unterminated;\n}" => [/line 2/, /unexpected character/],
      "{\n a = b;\n" => [/end of file/],
      "{ a = b; } trailing" => [/after the end/],
      "{ a b; }" => [/expected '='/],
      "{ = b; }" => [/expected a key/],
      "{ a = # ; }" => [/unexpected character "#"/]
    }.each do |text, patterns|
      error = assert_raises(T::ParseError, text.inspect) { T.parse(text, 'x.pbxproj') }
      assert_match(/\Ax\.pbxproj: /, error.message)
      patterns.each { |p| assert_match p, error.message, text.inspect }
    end
  end

  def test_invalid_utf8_is_refused
    error = assert_raises(T::ParseError) { T.parse("{a = \"\xff\";}".b, 'bad.pbxproj') }
    assert_match(/UTF-8/, error.message)
  end

  # Under a C locale a script's arguments arrive as binary or US-ASCII
  # strings holding UTF-8 bytes; they are written as the UTF-8 they are.
  def test_text_in_other_encodings_is_written_as_utf8
    {
      '游戏'.b => '"游戏"',
      '游戏'.dup.force_encoding(Encoding::US_ASCII) => '"游戏"',
      "caf\xE9".dup.force_encoding(Encoding::ISO_8859_1) => '"café"',
      'plain'.encode(Encoding::US_ASCII) => 'plain'
    }.each do |input, expected|
      written = T.quote(input)
      assert_equal expected, written, input.inspect
      assert_equal Encoding::UTF_8, written.encoding
    end
    error = assert_raises(Xcodeproj::Informative) { T.quote("\xff\xfe".b) }
    assert_match(/not valid UTF-8/, error.message)
  end

  def test_parse_error_is_an_informative_error
    assert_operator T::ParseError, :<, Xcodeproj::Informative
  end
end
