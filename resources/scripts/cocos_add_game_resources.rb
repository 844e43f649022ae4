#!/usr/bin/env ruby
# frozen_string_literal: true

# References the game's encrypted resources in the Xcode project.
#
#   cocos_add_game_resources.rb <project root> <game_resources folder>
#
# The folder becomes a folder reference (copied as a whole, so files added later need no project
# change) in the application target's resources phase, once. An existing reference to the folder
# that Xcode would treat as something else is turned into a folder reference.

require_relative 'lib/corvane_xcode'

USAGE = 'cocos_add_game_resources.rb <工程根目录> <game_resources 目录>'

CorvaneXcode.main do
  CorvaneXcode.expect_arguments(2, USAGE)
  root = CorvaneXcode.directory!(ARGV[0], '工程根目录')
  resources = CorvaneXcode.directory!(ARGV[1], 'game_resources 目录')
  rel = CorvaneXcode.relative_to(root, resources)
  CorvaneXcode.fail!("game_resources 不在工程目录内：#{resources}") unless rel
  xcodeproj = CorvaneXcode.find_xcodeproj(root)
  project = CorvaneXcode.open_project(xcodeproj)
  target = CorvaneXcode.main_application_target(project, xcodeproj)
  CorvaneXcode.say("配置 #{rel}：Target #{target.name}")

  index = CorvaneXcode::ReferenceIndex.new(project)
  changed = false
  ref = index.find(resources)
  if ref && ref.last_known_file_type != 'folder'
    ref.last_known_file_type = 'folder'
    changed = true
  end
  ref, added = CorvaneXcode.ensure_reference(project, root, index, rel) unless ref
  changed ||= added
  phase = target.resources_build_phase
  extra = CorvaneXcode.build_files_for(phase, ref).drop(1)
  extra.each do |build_file|
    CorvaneXcode.remove_build_file(phase, build_file)
    changed = true
  end
  _, in_phase = CorvaneXcode.add_to_phase(phase, ref)
  changed ||= in_phase

  if changed
    CorvaneXcode.write_project(project)
    CorvaneXcode.say("已将 #{rel} 作为文件夹引用加入 Copy Bundle Resources")
  else
    CorvaneXcode.say("#{rel} 已在工程中，无需修改")
  end
end
