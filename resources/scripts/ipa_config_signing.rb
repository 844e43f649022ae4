#!/usr/bin/env ruby
# frozen_string_literal: true

# Prepares a project for a manually signed archive.
#
#   ipa_config_signing.rb <.xcodeproj> <scheme> <team id> <profile name> <bundle id>
#
# The scheme's application target (named like the scheme, else the first application target)
# signs manually with the given team, provisioning profile and bundle identifier in every build
# configuration, and the project's target attributes say the same, so that Xcode does not switch
# the target back to automatic signing when it opens the project.

require_relative 'lib/corvane_xcode'

USAGE = 'ipa_config_signing.rb <.xcodeproj 路径> <Scheme> <Team ID> <描述文件名> <Bundle ID>'

def configure(target, team, profile, bundle_id)
  changed = false
  { 'CODE_SIGN_STYLE' => 'Manual', 'DEVELOPMENT_TEAM' => team,
    'PROVISIONING_PROFILE_SPECIFIER' => profile, 'PRODUCT_BUNDLE_IDENTIFIER' => bundle_id }.each do |key, value|
    changed = CorvaneXcode.set_setting(target, key, value) || changed
  end
  # A profile chosen by UUID would win over the specifier above.
  target.build_configurations.each do |config|
    settings = config.build_settings
    settings.keys.select { |k| k == 'PROVISIONING_PROFILE' || k.start_with?('PROVISIONING_PROFILE[') }.each do |key|
      settings.delete(key)
      changed = true
    end
  end
  changed
end

def configure_attributes(project, target, team)
  attributes = project.root_object.attributes
  target_attributes = (attributes['TargetAttributes'] ||= {})
  entry = (target_attributes[target.uuid] ||= {})
  wanted = { 'DevelopmentTeam' => team, 'ProvisioningStyle' => 'Manual' }
  return false if wanted.all? { |k, v| entry[k] == v }
  entry.merge!(wanted)
  true
end

CorvaneXcode.main do
  CorvaneXcode.expect_arguments(5, USAGE)
  xcodeproj, scheme, team, profile, bundle_id = ARGV.first(5)
  xcodeproj = File.expand_path(xcodeproj)
  project = CorvaneXcode.open_project(xcodeproj)
  target = CorvaneXcode.application_target(project, scheme)
  CorvaneXcode.say("配置手动签名：Target #{target.name}，Team #{team}，描述文件 #{profile}，Bundle ID #{bundle_id}")

  changed = configure(target, team, profile, bundle_id)
  changed = configure_attributes(project, target, team) || changed
  if changed
    CorvaneXcode.write_project(project)
    CorvaneXcode.say('签名配置已写入工程')
  else
    CorvaneXcode.say('签名配置无需修改')
  end
end
