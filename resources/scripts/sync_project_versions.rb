#!/usr/bin/env ruby
# frozen_string_literal: true

# Makes the project's platform versions follow the SDK template's project.
#
#   sync_project_versions.rb <project root> <unpacked template root>
#
# The deployment target and Swift version of the project and of its application target take the
# template's values, configuration by configuration; the project's object version only ever moves
# up to the template's. The game's own marketing version and build number are never touched.

require_relative 'lib/corvane_xcode'

USAGE = 'sync_project_versions.rb <工程根目录> <模板工程根目录>'
SYNCED_KEYS = %w[IPHONEOS_DEPLOYMENT_TARGET SWIFT_VERSION].freeze

# The template configuration that stands for `name`: same name, else Release, else the first.
def template_config(configs, name)
  configs.find { |c| c.name == name } || configs.find { |c| c.name == 'Release' } || configs.first
end

# Copies the synced keys from the template's configurations. At target level, a key the template
# leaves to its project level (`inherited_from`: the template's project configurations) is removed,
# so that the synced project value reaches the target.
def sync_configs(configs, template_configs, label, inherited_from = nil)
  changed = false
  return false if template_configs.empty?
  configs.each do |config|
    source = template_config(template_configs, config.name).build_settings
    settings = config.build_settings
    SYNCED_KEYS.each do |key|
      wanted = source[key]
      if wanted.nil?
        next unless inherited_from && settings.key?(key)
        next if inherited_from.empty? || template_config(inherited_from, config.name).build_settings[key].nil?
        settings.delete(key)
        CorvaneXcode.say("#{label} #{config.name}：移除 #{key}（沿用工程级设置）")
        changed = true
      elsif settings[key] != wanted
        CorvaneXcode.say("#{label} #{config.name}：#{key} #{settings[key].inspect} -> #{wanted.inspect}")
        settings[key] = wanted
        changed = true
      end
    end
  end
  changed
end

# The object version the project moves up to (the template's, when newer), or nil. The project's
# compatibility version follows, as Xcode keeps the two in step.
def newer_object_version(project, template)
  ours = project.object_version.to_i
  theirs = template.object_version.to_i
  return nil unless theirs > ours
  CorvaneXcode.say("objectVersion #{ours} -> #{theirs}")
  wanted = template.root_object.compatibility_version
  if wanted && project.root_object.compatibility_version != wanted
    CorvaneXcode.say("compatibilityVersion #{project.root_object.compatibility_version.inspect} -> #{wanted.inspect}")
    project.root_object.compatibility_version = wanted
  end
  theirs.to_s
end

CorvaneXcode.main do
  CorvaneXcode.expect_arguments(2, USAGE)
  root = CorvaneXcode.directory!(ARGV[0], '工程根目录')
  template_root = CorvaneXcode.directory!(ARGV[1], '模板工程根目录')
  xcodeproj = CorvaneXcode.find_xcodeproj(root)
  template_xcodeproj = CorvaneXcode.find_xcodeproj(template_root)
  project = CorvaneXcode.open_project(xcodeproj)
  template = CorvaneXcode.open_project(template_xcodeproj)
  target = CorvaneXcode.main_application_target(project, xcodeproj)
  template_target = CorvaneXcode.main_application_target(template, template_xcodeproj)
  CorvaneXcode.say("同步版本设置：#{File.basename(xcodeproj)} <- 模板 #{File.basename(template_xcodeproj)}")

  object_version = newer_object_version(project, template)
  changed = !object_version.nil?
  changed = sync_configs(project.build_configurations, template.build_configurations, '工程') || changed
  changed = sync_configs(target.build_configurations, template_target.build_configurations,
                         "Target #{target.name}", template.build_configurations) || changed

  if changed
    CorvaneXcode.write_project(project, object_version: object_version)
    CorvaneXcode.say('版本设置已同步')
  else
    CorvaneXcode.say('版本设置无需同步')
  end
end
