#!/usr/bin/env ruby
# frozen_string_literal: true

# Brings an Xcode project in line with the files an SDK template update put on disk.
#
#   auto_update_xcodeproj.rb <project root> <build_actions.json> <project_policy.json>
#
# Every build action gets a file reference under groups that mirror its folders and, depending on
# its phase, a place in the application target's sources, frameworks (optionally embedded) or
# resources. References to SDK-managed paths that are gone from disk are dropped. Paths under the
# policy's forbidden prefixes are never added. Running it again on its own result changes nothing.

require_relative 'lib/corvane_xcode'

USAGE = 'auto_update_xcodeproj.rb <工程根目录> <build_actions.json> <project_policy.json>'
PHASES = %w[compileSources linkBinary copyResources assetCatalog projectReference].freeze
HEADER_EXTENSIONS = %w[.h .hh .hpp .hxx .inl].freeze
EMBED_ATTRIBUTES = %w[CodeSignOnCopy RemoveHeadersOnCopy].freeze
FRAMEWORKS_SUBFOLDER = '10'

def read_actions(path)
  actions = CorvaneXcode.read_json(path, 'build_actions.json ')
  CorvaneXcode.fail!("build_actions.json 格式错误：#{path}") unless actions.is_a?(Array)
  actions.each_with_index.map do |action, i|
    unless action.is_a?(Hash) && action['path'].is_a?(String) && PHASES.include?(action['phase'])
      CorvaneXcode.fail!("build_actions.json 第 #{i + 1} 项格式错误")
    end
    unless CorvaneXcode.safe_relative?(action['path'])
      CorvaneXcode.fail!("build_actions.json 第 #{i + 1} 项路径无效：#{action['path']}")
    end
    { phase: action['phase'], path: action['path'], embed: action['embed'] == true }
  end
end

# A search path entry such as "$(PROJECT_DIR)/Lib/**" already covers every folder below Lib.
def covered?(target, key, rel_dir)
  wanted = CorvaneXcode.project_dir_path(rel_dir)
  target.build_configurations.all? do |config|
    values = CorvaneXcode.setting_values(config.build_settings[key]).map { |v| v.delete('"') }
    values.include?(wanted.delete('"')) || values.any? do |v|
      v.end_with?('/**') && "#{wanted.delete('"')}/".start_with?("#{v.delete_suffix('**')}")
    end
  end
end

def add_search_path(target, key, rel_dir)
  return false if covered?(target, key, rel_dir)
  CorvaneXcode.add_list_setting(target, key, CorvaneXcode.project_dir_path(rel_dir))
end

def embed_phase(target)
  phase = target.copy_files_build_phases.find { |p| p.name == 'Embed Frameworks' }
  phase ||= target.copy_files_build_phases.find { |p| p.dst_subfolder_spec.to_s == FRAMEWORKS_SUBFOLDER }
  return [phase, false] if phase
  phase = target.new_copy_files_build_phase('Embed Frameworks')
  phase.symbol_dst_subfolder_spec = :frameworks
  [phase, true]
end

def embed(target, ref, rel)
  phase, changed = embed_phase(target)
  build_file, added = CorvaneXcode.add_to_phase(phase, ref)
  attributes = (build_file.settings || {})['ATTRIBUTES'] || []
  unless (EMBED_ATTRIBUTES - attributes).empty?
    build_file.settings = (build_file.settings || {}).merge('ATTRIBUTES' => (attributes | EMBED_ATTRIBUTES))
    changed = true
  end
  CorvaneXcode.say("已加入 Embed Frameworks：#{rel}") if added
  changed || added
end

def apply(action, project, target, root, index)
  rel = action[:path]
  ref, added = CorvaneXcode.ensure_reference(project, root, index, rel)
  changed = added
  dir = File.dirname(rel)
  case action[:phase]
  when 'compileSources'
    _, in_phase = CorvaneXcode.add_to_phase(target.source_build_phase, ref)
    CorvaneXcode.say("已加入 Compile Sources：#{rel}") if in_phase
    changed ||= in_phase
  when 'linkBinary'
    _, in_phase = CorvaneXcode.add_to_phase(target.frameworks_build_phase, ref)
    CorvaneXcode.say("已加入 Link Binary：#{rel}") if in_phase
    changed ||= in_phase
    changed = embed(target, ref, rel) || changed if action[:embed]
    if added
      key = rel.end_with?('.a') ? 'LIBRARY_SEARCH_PATHS' : nil
      key = 'FRAMEWORK_SEARCH_PATHS' if rel.end_with?('.framework')
      changed = add_search_path(target, key, dir) || changed if key
    end
  when 'copyResources', 'assetCatalog'
    _, in_phase = CorvaneXcode.add_to_phase(target.resources_build_phase, ref)
    CorvaneXcode.say("已加入 Copy Bundle Resources：#{rel}") if in_phase
    changed ||= in_phase
  when 'projectReference'
    if added && HEADER_EXTENSIONS.include?(File.extname(rel))
      changed = add_search_path(target, 'HEADER_SEARCH_PATHS', dir) || changed
    end
  end
  changed
end

CorvaneXcode.main do
  CorvaneXcode.expect_arguments(3, USAGE)
  root = CorvaneXcode.directory!(ARGV[0], '工程根目录')
  actions = read_actions(ARGV[1])
  policy = CorvaneXcode.read_policy(ARGV[2])
  xcodeproj = CorvaneXcode.find_xcodeproj(root)
  project = CorvaneXcode.open_project(xcodeproj)
  target = CorvaneXcode.main_application_target(project, xcodeproj)
  CorvaneXcode.say("工程：#{File.basename(xcodeproj)}，Target：#{target.name}，构建项 #{actions.length} 个")

  index = CorvaneXcode::ReferenceIndex.new(project)
  changed = CorvaneXcode.remove_missing_managed_references(project, root, index, policy)
  skipped = 0
  actions.each do |action|
    rel = action[:path]
    if policy.forbidden?(rel)
      CorvaneXcode.say("跳过（不允许加入工程）：#{rel}")
      skipped += 1
      next
    end
    unless File.exist?(File.join(root, rel))
      CorvaneXcode.say("跳过（文件不存在）：#{rel}")
      skipped += 1
      next
    end
    changed = apply(action, project, target, root, index) || changed
  end

  if changed
    CorvaneXcode.write_project(project)
    CorvaneXcode.say("Xcode 工程已更新（跳过 #{skipped} 项）")
  else
    CorvaneXcode.say("Xcode 工程无需修改（跳过 #{skipped} 项）")
  end
end
