# frozen_string_literal: true

require 'minitest/autorun'
require 'tmpdir'
require 'fileutils'
require 'xcodeproj'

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
