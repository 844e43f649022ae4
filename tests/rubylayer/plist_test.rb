# frozen_string_literal: true

require 'test_helper'

# Info.plist and friends through Xcodeproj::Plist.
class PlistTest < Minitest::Test
  include LayerTestHelper

  INFO = <<~XML
    <?xml version="1.0" encoding="UTF-8"?>
    <!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
    <plist version="1.0">
    <dict>
    	<key>CFBundleShortVersionString</key>
    	<string>$(MARKETING_VERSION)</string>
    	<key>CFBundleDisplayName</key>
    	<string>游戏 &amp; &lt;Demo&gt;</string>
    	<key>LSRequiresIPhoneOS</key>
    	<true/>
    	<key>UIDeviceFamily</key>
    	<array>
    		<integer>1</integer>
    		<integer>2</integer>
    	</array>
    	<key>Scale</key>
    	<real>1.5</real>
    	<key>Empty</key>
    	<dict/>
    	<key>Blob</key>
    	<data>AAEC</data>
    </dict>
    </plist>
  XML

  def test_read_values
    Dir.mktmpdir do |tmp|
      path = File.join(tmp, 'Info.plist')
      File.write(path, INFO)
      plist = Xcodeproj::Plist.read_from_path(path)
      assert_equal '$(MARKETING_VERSION)', plist['CFBundleShortVersionString']
      assert_equal '游戏 & <Demo>', plist['CFBundleDisplayName']
      assert_equal true, plist['LSRequiresIPhoneOS']
      assert_equal [1, 2], plist['UIDeviceFamily']
      assert_in_delta 1.5, plist['Scale']
      assert_equal({}, plist['Empty'])
      assert_equal "\x00\x01\x02".b, plist['Blob'].bytes
    end
  end

  def test_write_is_sorted_tab_indented_xml_that_reads_back
    Dir.mktmpdir do |tmp|
      path = File.join(tmp, 'Info.plist')
      File.write(path, INFO)
      plist = Xcodeproj::Plist.read_from_path(path)
      plist['CFBundleVersion'] = '12'
      Xcodeproj::Plist.write_to_path(plist, path)
      text = File.read(path)
      assert text.start_with?("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" " \
                              "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n<plist version=\"1.0\">\n<dict>\n\t<key>Blob</key>\n")
      assert_includes text, "\t<key>CFBundleDisplayName</key>\n\t<string>游戏 &amp; &lt;Demo&gt;</string>\n"
      assert_includes text, "\t<key>UIDeviceFamily</key>\n\t<array>\n\t\t<integer>1</integer>\n\t\t<integer>2</integer>\n\t</array>\n"
      assert_includes text, "\t<key>Empty</key>\n\t<dict/>\n"
      assert text.end_with?("</dict>\n</plist>\n")
      keys = text.scan(%r{^\t<key>(.*?)</key>}).flatten
      assert_equal keys.sort, keys
      assert_equal plist, Xcodeproj::Plist.read_from_path(path)
    end
  end

  def test_binary_tagged_text_is_written_as_utf8
    Dir.mktmpdir do |tmp|
      path = File.join(tmp, 'Info.plist')
      Xcodeproj::Plist.write_to_path({ '名'.b => '游戏 & co'.b }, path)
      assert_equal({ '名' => '游戏 & co' }, Xcodeproj::Plist.read_from_path(path))
    end
  end

  def test_failures
    Dir.mktmpdir do |tmp|
      missing = File.join(tmp, 'Missing.plist')
      assert_match(/doesn't exist/, assert_raises(Xcodeproj::Informative) { Xcodeproj::Plist.read_from_path(missing) }.message)
      broken = File.join(tmp, 'Broken.plist')
      File.write(broken, "<?xml version=\"1.0\"?>\n<plist><dict><key>a</key><string>x</dict></plist>")
      assert_raises(Xcodeproj::Informative) { Xcodeproj::Plist.read_from_path(broken) }
      binary = File.join(tmp, 'Binary.plist')
      File.binwrite(binary, "bplist00\x00\x01")
      assert_match(/binary/, assert_raises(Xcodeproj::Informative) { Xcodeproj::Plist.read_from_path(binary) }.message)

      target = File.join(tmp, 'Out.plist')
      File.write(target, INFO)
      assert_raises(TypeError) { Xcodeproj::Plist.write_to_path(['not a hash'], target) }
      assert_raises(TypeError) { Xcodeproj::Plist.write_to_path({ 'a' => Object.new }, target) }
      assert_equal INFO, File.read(target), 'a failed write leaves the old file'
      assert_equal %w[Binary.plist Broken.plist Out.plist], Dir.children(tmp).sort
    end
  end
end
