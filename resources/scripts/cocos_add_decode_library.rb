#!/usr/bin/env ruby
# frozen_string_literal: true

# Builds the installed CocosDecode library into the application.
#
#   cocos_add_decode_library.rb <project root> <CocosDecode folder> <v2x|v3x>
#
# The folder's sources are compiled and its headers referenced (under groups that mirror its
# folders), libCocosDecode.a is linked, and the header and library search paths point at the
# folder. The engine generation is passed to the sources as COCOS_DECODE_ENGINE_V2/V3, and a
# sub-folder named after the other generation, if the library ships one, is left out. References
# to files that an earlier version of the library had, and to libCocosDecode.a copies that were
# cleaned away, are removed.

require 'find'
require_relative 'lib/corvane_xcode'

USAGE = 'cocos_add_decode_library.rb <工程根目录> <CocosDecode 目录> <v2x|v3x>'
LIBRARY = 'libCocosDecode.a'
SOURCE_EXTENSIONS = %w[.m .mm .c .cc .cpp].freeze
HEADER_EXTENSIONS = %w[.h .hh .hpp].freeze
GENERATIONS = { 'v2x' => 'COCOS_DECODE_ENGINE_V2=1', 'v3x' => 'COCOS_DECODE_ENGINE_V3=1' }.freeze

# Relative paths (to the project root) of the library's sources, headers and archive.
def library_files(root, folder, generation)
  other = (GENERATIONS.keys - [generation]).first
  sources = []
  headers = []
  archives = []
  Find.find(folder) do |path|
    name = File.basename(path)
    if path != folder && (name.start_with?('.') || (File.directory?(path) && name == other))
      Find.prune
    end
    next unless File.file?(path)
    rel = CorvaneXcode.relative_to(root, path)
    ext = File.extname(name)
    sources << rel if SOURCE_EXTENSIONS.include?(ext)
    headers << rel if HEADER_EXTENSIONS.include?(ext)
    archives << rel if name == LIBRARY
  end
  [sources.sort, headers.sort, archives.sort_by { |rel| [rel.count('/'), rel] }]
end

def drop_stale(project, root, index, folder_rel)
  changed = false
  project.files.dup.each do |ref|
    next unless CorvaneXcode::LOCAL_SOURCE_TREES.include?(ref.source_tree)
    rel = CorvaneXcode.relative_to(root, CorvaneXcode.real_path_of(ref))
    next if rel.nil? || File.exist?(File.join(root, rel))
    next unless rel.start_with?("#{folder_rel}/") || File.basename(rel) == LIBRARY
    CorvaneXcode.remove_reference(project, index, ref)
    CorvaneXcode.say("已移除失效引用：#{rel}")
    changed = true
  end
  changed
end

def set_generation(target, generation)
  changed = false
  GENERATIONS.each do |gen, define|
    next if gen == generation
    changed = CorvaneXcode.remove_list_setting(target, 'GCC_PREPROCESSOR_DEFINITIONS', define) || changed
  end
  CorvaneXcode.add_list_setting(target, 'GCC_PREPROCESSOR_DEFINITIONS', GENERATIONS[generation]) || changed
end

CorvaneXcode.main do
  CorvaneXcode.expect_arguments(3, USAGE)
  root = CorvaneXcode.directory!(ARGV[0], '工程根目录')
  folder = CorvaneXcode.directory!(ARGV[1], 'CocosDecode 目录')
  generation = ARGV[2]
  CorvaneXcode.fail!("未知的引擎版本：#{generation}（应为 v2x 或 v3x）") unless GENERATIONS.key?(generation)
  folder_rel = CorvaneXcode.relative_to(root, folder)
  CorvaneXcode.fail!("CocosDecode 目录不在工程目录内：#{folder}") unless folder_rel
  sources, headers, archives = library_files(root, folder, generation)
  CorvaneXcode.fail!("CocosDecode 目录中缺少 #{LIBRARY}：#{folder}") if archives.empty?
  xcodeproj = CorvaneXcode.find_xcodeproj(root)
  project = CorvaneXcode.open_project(xcodeproj)
  target = CorvaneXcode.main_application_target(project, xcodeproj)
  CorvaneXcode.say("接入解密库：#{folder_rel}（#{generation}），源码 #{sources.length} 个，头文件 #{headers.length} 个")

  index = CorvaneXcode::ReferenceIndex.new(project)
  changed = drop_stale(project, root, index, folder_rel)
  sources.each do |rel|
    ref, added = CorvaneXcode.ensure_reference(project, root, index, rel)
    _, in_phase = CorvaneXcode.add_to_phase(target.source_build_phase, ref)
    CorvaneXcode.say("已加入 Compile Sources：#{rel}") if in_phase
    changed = changed || added || in_phase
  end
  headers.each do |rel|
    _, added = CorvaneXcode.ensure_reference(project, root, index, rel)
    changed ||= added
  end
  library = archives.first
  ref, added = CorvaneXcode.ensure_reference(project, root, index, library)
  _, in_phase = CorvaneXcode.add_to_phase(target.frameworks_build_phase, ref)
  CorvaneXcode.say("已加入 Link Binary：#{library}") if in_phase
  changed = changed || added || in_phase

  header_dirs = headers.map { |rel| File.dirname(rel) }.uniq
  header_dirs = [folder_rel] if header_dirs.empty?
  header_dirs.each do |dir|
    changed = CorvaneXcode.add_list_setting(target, 'HEADER_SEARCH_PATHS', CorvaneXcode.project_dir_path(dir)) || changed
  end
  changed = CorvaneXcode.add_list_setting(target, 'LIBRARY_SEARCH_PATHS',
                                          CorvaneXcode.project_dir_path(File.dirname(library))) || changed
  changed = set_generation(target, generation) || changed

  if changed
    CorvaneXcode.write_project(project)
    CorvaneXcode.say('解密库已接入 Xcode 工程')
  else
    CorvaneXcode.say('解密库已在工程中，无需修改')
  end
end
