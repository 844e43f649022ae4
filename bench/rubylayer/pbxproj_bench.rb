# frozen_string_literal: true

# Opening and saving a large project.pbxproj through our Ruby layer.
# Builds a project of at least TARGET_MB megabytes by replicating the objects
# of a real project (targets, groups, files, phases and configurations, each
# copy with its own ids and hooked into the project so nothing is orphaned),
# then times open and save of that file.
#
#   ruby -I resources/ruby bench/rubylayer/pbxproj_bench.rb <pbxproj-corpus folder> [megabytes]

require 'xcodeproj'
require 'tmpdir'
require 'fileutils'
require 'benchmark'

corpus = ARGV[0] or abort('usage: pbxproj_bench.rb <pbxproj-corpus folder> [megabytes]')
target_bytes = ((ARGV[1] || '5').to_f * 1024 * 1024).to_i
source = File.join(corpus, 'cocos-creator-3.8', 'project.pbxproj')

def remap(value, map)
  case value
  when String then map.fetch(value, value)
  when Array then value.map { |v| remap(v, map) }
  when Hash then value.each_with_object({}) { |(k, v), h| h[map.fetch(k, k)] = remap(v, map) }
  else value
  end
end

Dir.mktmpdir do |tmp|
  proj_dir = File.join(tmp, 'Big.xcodeproj')
  FileUtils.mkdir_p(proj_dir)
  FileUtils.cp(source, proj_dir)
  project = Xcodeproj::Project.open(proj_dir)
  root = project.root_object
  originals = project.objects.reject { |o| o.equal?(root) }
  main_group = project.main_group
  copy = 0
  while File.size(File.join(proj_dir, 'project.pbxproj')) < target_bytes
    copy += 1
    map = originals.to_h { |o| [o.uuid, project.generate_uuid] }
    originals.each do |o|
      raw = remap(o.raw, map)
      raw['name'] = "#{raw['name']} #{copy}" if o.is_a?(Xcodeproj::Project::Object::AbstractTarget)
      clone = o.class.new(project, map[o.uuid], raw)
      project.objects_by_uuid[clone.uuid] = clone
    end
    originals.grep(Xcodeproj::Project::Object::AbstractTarget).each { |t| root.targets << project.objects_by_uuid[map[t.uuid]] }
    copied_main = project.objects_by_uuid[map[main_group.uuid]]
    copied_main.name = "Copy #{copy}"
    main_group.children << copied_main
    project.save
  end
  file = File.join(proj_dir, 'project.pbxproj')
  bytes = File.size(file)
  before = File.binread(file)

  opened = nil
  cpu = -> { Process.clock_gettime(Process::CLOCK_PROCESS_CPUTIME_ID) }
  c0 = cpu.call
  t_open = Benchmark.realtime { opened = Xcodeproj::Project.open(proj_dir) }
  c1 = cpu.call
  t_save = Benchmark.realtime { opened.save }
  c2 = cpu.call
  same = File.binread(file) == before
  puts format('project.pbxproj: %.2f MB, %d objects (%d copies of %s)', bytes / 1048576.0, opened.objects.size, copy + 1, File.basename(File.dirname(source)))
  puts format('open: %.3f s  save: %.3f s  open+save: %.3f s wall, %.3f s CPU  (ruby %s)',
              t_open, t_save, t_open + t_save, c2 - c0, RUBY_VERSION)
  # Wall time counts when the machine is shared; CPU time shows our own cost.
  puts format('open CPU: %.3f s  save CPU: %.3f s', c1 - c0, c2 - c1)
  puts "round trip byte-identical: #{same}"
  exit(same ? 0 : 1)
end
