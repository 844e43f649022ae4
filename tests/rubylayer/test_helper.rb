# frozen_string_literal: true

require 'tmpdir'
require 'fileutils'

# The API tests run twice: on our layer (on the load path already) and, with
# CORVANE_TEST_ON_GEM set, on the real gem that CORVANE_TEST_XCODEPROJ_GEM
# names as a RUBYLIB value. Without that value the gem run is skipped.
SKIPPED_EXIT_STATUS = 77
if ENV['CORVANE_TEST_ON_GEM'].to_s != ''
  gem_path = ENV['CORVANE_TEST_XCODEPROJ_GEM'].to_s
  if gem_path.empty?
    puts 'Skipped: set CORVANE_TEST_XCODEPROJ_GEM to a RUBYLIB value that loads the real xcodeproj gem to run these tests on it'
    exit SKIPPED_EXIT_STATUS
  end
  $LOAD_PATH.unshift(*gem_path.split(':'))
end

require 'minitest/autorun'
require 'xcodeproj'
if ENV['CORVANE_TEST_ON_GEM'].to_s != '' && Xcodeproj::VERSION.include?('layer')
  abort "CORVANE_TEST_XCODEPROJ_GEM does not load the real xcodeproj gem (got #{Xcodeproj::VERSION})"
end

module LayerTestHelper
  CORPUS = ENV.fetch('CORVANE_PBXPROJ_CORPUS') { File.expand_path('../fixtures/xcode-projects', __dir__) }

  # corpus folder => the .xcodeproj name the file had (its annotations use it),
  # read from the provenance table so that a new corpus file is covered too.
  def self.corpus_projects
    @corpus_projects ||= File.readlines(File.join(CORPUS, 'SOURCES.md')).each_with_object({}) do |line, map|
      cells = line.split('|').map(&:strip)
      next unless cells.size > 5 && cells[4].to_s.include?('.xcodeproj/project.pbxproj')

      map[cells[1]] = File.basename(File.dirname(cells[4]), '.xcodeproj')
    end
  end

  def self.on_gem?
    !Xcodeproj::VERSION.include?('layer')
  end

  # For what only our layer does: it writes Xcode's exact bytes, keeps unknown
  # content, refuses what it cannot write and cleans up after removals, where
  # the gem does not.
  def layer_only!(why)
    skip("the gem differs here: #{why}") if LayerTestHelper.on_gem?
  end

  def self.corpus_file(dir)
    File.join(CORPUS, dir, 'project.pbxproj')
  end

  # A writable copy of a corpus project inside tmp, under its original name.
  def copy_corpus_project(dir, tmp)
    name = LayerTestHelper.corpus_projects.fetch(dir)
    proj = File.join(tmp, "#{name}.xcodeproj")
    FileUtils.mkdir_p(proj)
    FileUtils.cp(LayerTestHelper.corpus_file(dir), proj)
    File.chmod(0o644, File.join(proj, 'project.pbxproj'))
    proj
  end

  def write_project(tmp, name, text)
    proj = File.join(tmp, "#{name}.xcodeproj")
    FileUtils.mkdir_p(proj)
    File.binwrite(File.join(proj, 'project.pbxproj'), text)
    proj
  end

  def pbxproj(proj)
    File.binread(File.join(proj, 'project.pbxproj'))
  end
end
