#!/usr/bin/env ruby
# frozen_string_literal: true

# Repairs build phases after SDK-managed files moved or vanished.
#
#   repair_managed_build_phase_refs.rb <project root> <project_policy.json>
#
# In every build phase of every target:
# - a build file without a file (its reference was deleted) is removed;
# - a build file that points at one of several references to the same SDK-managed file is
#   re-pointed to the first of them, and a second build file for the same item is removed;
# - a build file whose SDK-managed file is gone from disk is re-pointed to the reference of a file
#   with the same name that still exists under the same SDK root, or removed when there is none.
# Package products (Swift packages) have no file reference by design and are left alone.

require_relative 'lib/corvane_xcode'

USAGE = 'repair_managed_build_phase_refs.rb <工程根目录> <project_policy.json>'

class Repair
  attr_reader :changed

  def initialize(project, root, policy)
    @project = project
    @root = root
    @policy = policy
    @has_game_resources = File.exist?(File.join(root, 'game_resources'))
    @index = CorvaneXcode::ReferenceIndex.new(project)
    @changed = false
    @stale_refs = []
  end

  def run
    @project.targets.each do |target|
      CorvaneXcode.build_phases_of(target).each { |phase| repair_phase(target, phase) }
    end
    drop_unused_stale_refs
  end

  private

  def managed_rel(ref)
    return nil unless ref.isa == 'PBXFileReference'
    rel = CorvaneXcode.relative_to(@root, CorvaneXcode.real_path_of(ref))
    rel && @policy.managed?(rel, @has_game_resources) ? rel : nil
  end

  def package_product?(build_file)
    build_file.respond_to?(:product_ref) && !build_file.product_ref.nil?
  end

  # The reference a build file should use, or nil when it should go.
  def wanted_reference(ref)
    rel = managed_rel(ref)
    return ref if rel.nil?
    absolute = File.join(@root, rel)
    return @index.find(absolute) || ref if File.exist?(absolute)

    @stale_refs << ref unless @stale_refs.any? { |r| r.equal?(ref) }
    replacement_for(rel)
  end

  # A moved SDK file: the one reference under the same SDK root with the same name that exists.
  def replacement_for(rel)
    name = File.basename(rel)
    top = rel.split('/', 2).first
    candidates = @project.files.select do |other|
      other_rel = managed_rel(other)
      other_rel && File.basename(other_rel) == name && other_rel.split('/', 2).first == top &&
        File.exist?(File.join(@root, other_rel))
    end
    candidates.length == 1 ? candidates.first : nil
  end

  def describe(target, phase)
    "#{target.name}/#{phase.respond_to?(:display_name) ? phase.display_name : phase.isa}"
  end

  def repair_phase(target, phase)
    seen = []
    phase.files.dup.each do |build_file|
      next if package_product?(build_file)
      ref = build_file.file_ref
      if ref.nil?
        remove(phase, build_file, "#{describe(target, phase)}：已移除无文件的构建项")
        next
      end
      wanted = ref.isa == 'PBXFileReference' ? wanted_reference(ref) : ref
      if wanted.nil?
        remove(phase, build_file, "#{describe(target, phase)}：已移除失效构建项 #{managed_rel(ref)}")
        next
      end
      if seen.any? { |r| r.equal?(wanted) }
        remove(phase, build_file, "#{describe(target, phase)}：已移除重复构建项 #{ref.path}")
        next
      end
      unless wanted.equal?(ref)
        CorvaneXcode.repoint(build_file, wanted)
        @changed = true
        CorvaneXcode.say("#{describe(target, phase)}：已改指向 #{CorvaneXcode.relative_to(@root, CorvaneXcode.real_path_of(wanted))}")
      end
      seen << wanted
    end
  end

  def remove(phase, build_file, line)
    CorvaneXcode.remove_build_file(phase, build_file)
    @changed = true
    CorvaneXcode.say(line)
  end

  # A reference to a vanished SDK file that no build file uses any more is dropped as well.
  def drop_unused_stale_refs
    @stale_refs.each do |ref|
      used = @project.targets.any? do |target|
        CorvaneXcode.build_phases_of(target).any? { |phase| phase.files_references.any? { |r| r.equal?(ref) } }
      end
      next if used
      rel = managed_rel(ref)
      CorvaneXcode.remove_reference(@project, @index, ref)
      @changed = true
      CorvaneXcode.say("已移除失效引用：#{rel}")
    end
  end
end

CorvaneXcode.main do
  CorvaneXcode.expect_arguments(2, USAGE)
  root = CorvaneXcode.directory!(ARGV[0], '工程根目录')
  policy = CorvaneXcode.read_policy(ARGV[1])
  xcodeproj = CorvaneXcode.find_xcodeproj(root)
  project = CorvaneXcode.open_project(xcodeproj)
  CorvaneXcode.say("检查构建阶段引用：#{File.basename(xcodeproj)}")

  repair = Repair.new(project, root, policy)
  repair.run
  if repair.changed
    CorvaneXcode.write_project(project)
    CorvaneXcode.say('构建阶段引用已修复')
  else
    CorvaneXcode.say('构建阶段引用无需修复')
  end
end
