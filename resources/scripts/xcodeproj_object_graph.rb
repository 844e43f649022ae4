# Prints the parts of the project's object graph that an SDK template update changes, as JSON:
# every file reference with the path it stands for and the group it sits in, and every build file
# of every target with its phase and the path of what it builds. Object ids are printed so that a
# reader can tell a moved or repointed object from a removed one and a new one.
# Paths are relative to the folder holding the .xcodeproj when they lie below it; references that
# depend on a build variable read "<sourceTree>/path", variant groups "variant:<name>".
# Run as: ruby -e "<this text>" <.xcodeproj>
require 'json'
require 'xcodeproj'

ARGV.map! { |arg| arg.dup.force_encoding(Encoding::UTF_8) }

project = Xcodeproj::Project.open(ARGV[0])
root = File.expand_path(File.dirname(ARGV[0]))

path_of = lambda do |object|
  next '<none>' if object.nil?
  next "variant:#{object.display_name}" if object.isa == 'PBXVariantGroup'
  path = begin
    object.real_path.to_s
  rescue StandardError
    ''
  end
  if path.start_with?('/') && !path.include?('$')
    path = File.expand_path(path)
    path.start_with?("#{root}/") ? path[(root.length + 1)..] : path
  else
    "<#{object.source_tree}>/#{object.path}"
  end
end

group_of = lambda do |object|
  parent = object.respond_to?(:parent) ? object.parent : nil
  next '' if parent.nil? || parent.isa == 'PBXProject'
  (parent.respond_to?(:hierarchy_path) ? parent.hierarchy_path : nil).to_s
end

out = { 'references' => [], 'buildFiles' => [] }
project.files.each do |ref|
  out['references'] << { 'id' => ref.uuid, 'path' => path_of.call(ref), 'group' => group_of.call(ref) }
end
project.targets.each do |target|
  next unless target.respond_to?(:build_phases)
  target.build_phases.each do |phase|
    name = phase.respond_to?(:name) ? phase.name.to_s : ''
    phase.files.each do |build_file|
      out['buildFiles'] << { 'id' => build_file.uuid, 'target' => target.name.to_s, 'phaseIsa' => phase.isa,
                             'phaseName' => name, 'path' => path_of.call(build_file.file_ref) }
    end
  end
end
print JSON.generate(out)
