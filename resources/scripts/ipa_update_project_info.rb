#!/usr/bin/env ruby
# frozen_string_literal: true

# Writes the app's display name, marketing version and build number into a project.
#
#   ipa_update_project_info.rb <.xcodeproj> <scheme> <display name> <marketing version> <build number>
#
# The scheme's target (named like the scheme, else the first application target) gets the three
# values as build settings in every configuration. Its Info.plist files keep variable references
# such as $(MARKETING_VERSION) untouched; literal values there are replaced, and a missing display
# name is added, so that the built app shows what was written here.

require_relative 'lib/corvane_xcode'

USAGE = 'ipa_update_project_info.rb <.xcodeproj 路径> <Scheme> <显示名称> <版本号> <构建号>'
ROOT_VARIABLES = ['$(SRCROOT)', '${SRCROOT}', '$(PROJECT_DIR)', '${PROJECT_DIR}'].freeze

def pick_target(project, scheme)
  project.native_targets.find { |t| t.name == scheme } ||
    CorvaneXcode.application_targets(project).first ||
    CorvaneXcode.fail!('未找到应用 Target')
end

def info_plist_paths(target, project_dir)
  values = target.build_configurations.map { |c| c.build_settings['INFOPLIST_FILE'] }
  paths = values.compact.map(&:to_s).map(&:strip).reject(&:empty?).uniq.map do |value|
    ROOT_VARIABLES.each { |variable| value = value.gsub(variable, project_dir) }
    value.include?('$') ? nil : File.expand_path(value, project_dir)
  end
  paths.compact.uniq
end

def variable_reference?(value)
  value.is_a?(String) && (value.start_with?('$(') || value.start_with?('${'))
end

# Returns the changed plist, or nil when nothing changes.
def updated_plist(plist, display_name, version, build)
  changed = false
  { 'CFBundleShortVersionString' => version, 'CFBundleVersion' => build }.each do |key, value|
    next unless plist[key].is_a?(String) && !variable_reference?(plist[key]) && plist[key] != value
    plist[key] = value
    changed = true
  end
  current = plist['CFBundleDisplayName']
  if current.nil? || (current.is_a?(String) && !variable_reference?(current) && current != display_name)
    plist['CFBundleDisplayName'] = display_name
    changed = true
  end
  changed ? plist : nil
end

CorvaneXcode.main do
  CorvaneXcode.expect_arguments(5, USAGE)
  xcodeproj, scheme, display_name, version, build = ARGV.first(5)
  xcodeproj = File.expand_path(xcodeproj)
  project = CorvaneXcode.open_project(xcodeproj)
  target = pick_target(project, scheme)
  project_dir = File.dirname(xcodeproj)

  # Read every Info.plist before writing anything, so a broken one stops the run untouched.
  # (map + compact rather than filter_map: macOS's system Ruby is 2.6.)
  plists = info_plist_paths(target, project_dir).map do |path|
    next nil unless File.file?(path)
    plist = begin
      Xcodeproj::Plist.read_from_path(path)
    rescue StandardError => e
      CorvaneXcode.fail!("无法读取 Info.plist：#{path}（#{e.message.lines.first.to_s.strip}）")
    end
    CorvaneXcode.fail!("Info.plist 格式错误：#{path}") unless plist.is_a?(Hash)
    changed = updated_plist(plist, display_name, version, build)
    changed ? [path, changed] : nil
  end.compact
  CorvaneXcode.say("更新应用信息：Target #{target.name}，#{display_name} #{version}（#{build}）")

  changed = CorvaneXcode.set_setting(target, 'INFOPLIST_KEY_CFBundleDisplayName', display_name)
  changed = CorvaneXcode.set_setting(target, 'MARKETING_VERSION', version) || changed
  changed = CorvaneXcode.set_setting(target, 'CURRENT_PROJECT_VERSION', build) || changed
  CorvaneXcode.write_project(project) if changed
  plists.each do |path, plist|
    Xcodeproj::Plist.write_to_path(plist, path)
    CorvaneXcode.say("已更新 #{CorvaneXcode.relative_to(project_dir, path) || path}")
  end
  CorvaneXcode.say(changed || !plists.empty? ? '应用信息已更新' : '应用信息无需修改')
end
