# frozen_string_literal: true

require 'test_helper'
require 'open3'

# Xcode reads project.pbxproj in every property-list form — its usual text,
# XML (older CocoaPods wrote projects that way) and binary — and writes the
# text form after its first change. Each corpus project is turned into XML
# and binary with libplist's plistutil; opening either gives the objects of
# the text form, and saving gives the text form byte for byte.
class ProjectFormsTest < Minitest::Test
  include LayerTestHelper

  def plistutil(input, output, format)
    tool = ENV.fetch('CORVANE_PLISTUTIL', 'plistutil')
    out, status = Open3.capture2e(tool, '-i', input, '-o', output, '-f', format)
    assert status.success?, "#{tool} -f #{format} #{input}: #{out}"
  rescue Errno::ENOENT
    flunk "#{tool} is missing (Debian package libplist-utils)"
  end

  def objects_of(proj)
    Xcodeproj::Project.open(proj).objects_by_uuid.transform_values(&:raw)
  end

  # The project in `form`: XML written from the text (libplist reads it back,
  # which proves it well formed), binary converted from that XML by libplist,
  # and XML converted back from the binary by libplist.
  def write_forms(dir, tmp)
    text_proj = copy_corpus_project(dir, File.join(tmp, 'text'))
    name = File.basename(text_proj)
    ours = File.join(tmp, 'ours.xml')
    Xcodeproj::Plist.write_to_path(Xcodeproj::PBXText.parse(pbxproj(text_proj)), ours)
    forms = { 'text' => text_proj }
    { 'binary' => [ours, 'bin'], 'xml' => [nil, 'xml'] }.each do |form, (source, format)|
      proj = File.join(tmp, form, name)
      FileUtils.mkdir_p(proj)
      plistutil(source || File.join(forms['binary'], 'project.pbxproj'), File.join(proj, 'project.pbxproj'), format)
      forms[form] = proj
    end
    forms
  end

  LayerTestHelper.corpus_projects.each_key do |dir|
    define_method("test_xml_and_binary_forms_open_alike_and_save_as_text_#{dir.tr('.-', '__')}") do
      Dir.mktmpdir do |tmp|
        forms = write_forms(dir, tmp)
        assert pbxproj(forms['binary']).start_with?('bplist00'), 'binary form'
        assert_match(/\A<\?xml[^>]*>\s*<!DOCTYPE plist/, pbxproj(forms['xml']), 'XML form')
        original = File.binread(LayerTestHelper.corpus_file(dir))
        # Some generators (Unity's) leave objects without Xcode's annotation; only the text form
        # can say so, and from the other forms they are annotated as Xcode does. That is the
        # one difference allowed.
        unannotated = original.scan(/^\t\t([0-9A-Za-z_]+) = \{/).flatten
        comment_of_unannotated = unannotated.empty? ? nil : %r{\b(#{unannotated.join('|')}) /\* [^\n]*? \*/}
        expected = objects_of(forms['text'])
        %w[xml binary].each do |form|
          assert_equal expected, objects_of(forms[form]), "#{dir}: #{form} form opens with the objects of the text form"
          Xcodeproj::Project.open(forms[form]).save
          saved = pbxproj(forms[form])
          saved = saved.gsub(comment_of_unannotated, '\1') if comment_of_unannotated
          next if saved == original

          line = original.lines.zip(saved.lines).index { |a, b| a != b }.to_i
          flunk "#{dir}: #{form} form saved differently at line #{line + 1}:\n" \
                "  expected #{original.lines[line].inspect}\n  got      #{saved.lines[line].inspect}"
        end
      end
    end
  end

  # Broken files in the other forms fail to open with the reason, like broken text.
  def test_broken_xml_and_binary_project_files_are_refused
    Dir.mktmpdir do |tmp|
      forms = write_forms('xcode8-objv46-helloworld', tmp)
      xml = pbxproj(forms['xml'])
      binary = pbxproj(forms['binary'])
      {
        'unclosed XML' => [xml.sub('</dict>', ''), /expected|end of file/],
        'XML key without value' => [xml.sub(%r{<key>rootObject</key>\s*<string>\w+</string>}, '<key>rootObject</key>'), /no value/],
        'unknown XML element' => [xml.sub('<string>1</string>', '<thing>1</thing>'), /unknown element <thing>/],
        'truncated binary' => [binary.byteslice(0, binary.bytesize / 2), /binary|trailer|truncated|object/],
        'binary too short' => ["bplist00\x00\x01".b, /too short/]
      }.each do |label, (content, message)|
        proj = write_project(File.join(tmp, label.tr(' ', '_')), 'Broken', content)
        error = assert_raises(Xcodeproj::Informative, label) { Xcodeproj::Project.open(proj) }
        assert_match message, error.message, label
      end
    end
  end

  # A binary file whose containers hold each other would never finish.
  def test_binary_container_holding_itself_is_refused
    Dir.mktmpdir do |tmp|
      # One dictionary whose only value is the dictionary itself.
      objects = ["\xD1\x01\x00".b, "\x51a".b]
      body = +'bplist00'.b
      offsets = objects.map { |o| body.bytesize.tap { body << o } }
      table = body.bytesize
      offsets.each { |o| body << [o].pack('C') }
      body << [0, 0, 0, 0, 0, 0, 1, 1].pack('C*') << [objects.size, 0, table].pack('Q>Q>Q>')
      proj = write_project(tmp, 'Loop', body)
      error = assert_raises(Xcodeproj::Informative) { Xcodeproj::Project.open(proj) }
      assert_match(/contains itself/, error.message)
    end
  end
end
