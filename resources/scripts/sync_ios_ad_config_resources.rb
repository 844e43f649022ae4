#!/usr/bin/env ruby
# frozen_string_literal: true

# Makes freshly written ad configuration files resources of the application.
#
#   sync_ios_ad_config_resources.rb <project root> <file name>...
#
# Each named file of the project's `ios` folder is referenced under the `ios` group and copied by
# the application target's resources phase exactly once.

require_relative 'lib/corvane_xcode'

USAGE = 'sync_ios_ad_config_resources.rb <工程根目录> <文件名>...'

CorvaneXcode.main do
  CorvaneXcode.expect_arguments(1, USAGE)
  root = CorvaneXcode.directory!(ARGV[0], '工程根目录')
  names = ARGV.drop(1)
  ios_dir = CorvaneXcode.directory!(File.join(root, 'ios'), 'ios 目录')
  names.each do |name|
    unless CorvaneXcode.safe_relative?(name) && !name.include?('/')
      CorvaneXcode.fail!("广告配置文件名无效：#{name}")
    end
    CorvaneXcode.fail!("广告配置文件不存在：ios/#{name}") unless File.file?(File.join(ios_dir, name))
  end
  xcodeproj = CorvaneXcode.find_xcodeproj(root)
  project = CorvaneXcode.open_project(xcodeproj)
  target = CorvaneXcode.main_application_target(project, xcodeproj)
  CorvaneXcode.say("同步广告配置资源：#{names.length} 个文件，Target：#{target.name}")

  index = CorvaneXcode::ReferenceIndex.new(project)
  phase = target.resources_build_phase
  changed = false
  names.uniq.each do |name|
    rel = "ios/#{name}"
    ref, added = CorvaneXcode.ensure_reference(project, root, index, rel)
    changed ||= added
    item = CorvaneXcode.buildable_for(ref)
    # Once: a second build file for the same file would make Xcode copy it twice.
    extra = CorvaneXcode.build_files_for(phase, item).drop(1)
    extra.each do |build_file|
      CorvaneXcode.remove_build_file(phase, build_file)
      changed = true
    end
    _, in_phase = CorvaneXcode.add_to_phase(phase, ref)
    changed ||= in_phase
    CorvaneXcode.say(in_phase || added ? "已加入资源：#{rel}" : "资源已存在：#{rel}")
  end

  if changed
    CorvaneXcode.write_project(project)
    CorvaneXcode.say('广告配置资源引用已更新')
  else
    CorvaneXcode.say('广告配置资源引用无需修改')
  end
end
