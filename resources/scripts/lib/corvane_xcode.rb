# frozen_string_literal: true

# Helpers shared by the project-editing scripts. They only use the public API of the `xcodeproj`
# gem, so the scripts behave the same on the gem and on the stand-in layer shipped beside them.
#
# Every script follows one pattern: check its arguments and open everything it needs first, change
# the project in memory, and save once at the very end (and only when something changed). A script
# that stops with `CorvaneXcode.fail!` therefore never leaves a half-written project behind.
#
# Project objects are compared by identity (`equal?`) throughout: the gem counts two objects with
# the same content as equal (`==`), which would mix up two references to same-named files.

require 'json'
begin
  require 'xcodeproj'
rescue LoadError
  warn '未找到 Ruby gem xcodeproj，请先安装：gem install xcodeproj'
  exit 1
end

# Arguments are UTF-8 paths and names whatever the locale says: without a UTF-8 locale Ruby tags
# them as binary, and the first non-ASCII project or scheme name would then fail to match or join.
ARGV.map! { |arg| arg.dup.force_encoding(Encoding::UTF_8) }
Encoding.default_external = Encoding::UTF_8

module CorvaneXcode
  APPLICATION_TYPE = 'com.apple.product-type.application'
  # Source trees under which a reference names a file inside the project folder.
  LOCAL_SOURCE_TREES = ['<group>', 'SOURCE_ROOT'].freeze

  # Raised for everything a script cannot handle; `main` turns it into one message and exit 1.
  class Failure < StandardError; end

  module_function

  def fail!(message)
    raise Failure, message
  end

  def say(line)
    $stdout.puts(line)
    $stdout.flush
  end

  # Runs a script body: a Failure or any unexpected error becomes one line on stderr and exit 1.
  def main
    yield
  rescue Failure => e
    warn e.message
    exit 1
  rescue StandardError, ScriptError => e
    warn "脚本执行出错：#{e.message}"
    exit 1
  end

  def expect_arguments(count, usage)
    fail!("参数不足，用法：#{usage}") if ARGV.length < count
    ARGV.first(count).each_with_index do |arg, i|
      fail!("第 #{i + 1} 个参数为空，用法：#{usage}") if arg.nil? || arg.strip.empty?
    end
  end

  def directory!(path, what)
    fail!("#{what}不存在：#{path}") unless File.directory?(path)
    File.expand_path(path)
  end

  # The first `.xcodeproj` bundle directly inside `root`, in name order.
  def find_xcodeproj(root)
    found = Dir.children(root).map { |entry| entry.dup.force_encoding(Encoding::UTF_8) }.sort.find do |entry|
      entry.end_with?('.xcodeproj') && File.directory?(File.join(root, entry))
    end
    fail!("未找到 .xcodeproj：#{root}") unless found
    File.join(root, found)
  rescue SystemCallError => e
    fail!("无法读取目录：#{root}（#{e.message}）")
  end

  def open_project(xcodeproj_path)
    unless File.file?(File.join(xcodeproj_path, 'project.pbxproj'))
      fail!("无法读取 Xcode 工程：#{xcodeproj_path}（缺少 project.pbxproj）")
    end
    if on_gem?
      # Asked before opening, so that the gem neither fails nor warns first.
      declared = declared_object_version(File.join(xcodeproj_path, 'project.pbxproj'))
      refuse_object_version!(xcodeproj_path, declared) if declared && declared > gem_known_object_version
    end
    project = Xcodeproj::Project.open(xcodeproj_path)
    version = project.object_version.to_i
    refuse_object_version!(xcodeproj_path, version) if on_gem? && version > gem_known_object_version
    project
  rescue Failure
    raise
  rescue StandardError => e
    unknown = e.message[/Unknown object version \((\d+)\)/, 1]
    refuse_object_version!(xcodeproj_path, unknown.to_i) if unknown && on_gem?
    fail!("无法读取 Xcode 工程：#{xcodeproj_path}（#{e.message.lines.first.to_s.strip}）")
  end

  # True on the installed xcodeproj gem (CORVANE_XCODEPROJ=gem); our layer names itself in its
  # version.
  def on_gem?
    !Xcodeproj::VERSION.to_s.include?('layer')
  end

  # The objectVersion a project file states, read from its text (or XML) form without parsing
  # it; nil for the binary form, which only the opened project tells.
  def declared_object_version(file)
    text = File.binread(file)
    found = text[/^\s*objectVersion = "?(\d+)"?;/, 1] || text[%r{<key>objectVersion</key>\s*<string>(\d+)</string>}, 1]
    found && found.to_i
  rescue SystemCallError
    nil
  end

  def gem_known_object_version
    Xcodeproj::Constants::LAST_KNOWN_OBJECT_VERSION.to_i
  end

  # A gem older than the project's format refuses it (before 1.26: "Unknown object version"), or
  # newer gems only warn and then write back what they understand. Either way nothing is changed:
  # the project is refused before any edit, naming the gem and the format.
  def refuse_object_version!(xcodeproj_path, version)
    fail!("xcodeproj gem #{Xcodeproj::VERSION} 不支持该工程的 objectVersion #{version}" \
          "（它最高支持 #{gem_known_object_version}）：#{xcodeproj_path}；" \
          '工程未做任何修改。请升级 xcodeproj gem，或不设置 CORVANE_XCODEPROJ=gem（使用 Corvane 自带实现）')
  end

  def application_targets(project)
    project.native_targets.select { |t| t.product_type == APPLICATION_TYPE }
  end

  # The application target a scheme builds: the one named like the scheme, else the first one.
  def application_target(project, scheme = nil)
    apps = application_targets(project)
    target = apps.find { |t| t.name == scheme } if scheme
    target ||= apps.first
    fail!('未找到应用 Target') unless target
    target
  end

  # The application target of a template project: the one named after the project bundle, else
  # the first one.
  def main_application_target(project, xcodeproj_path)
    application_target(project, File.basename(xcodeproj_path, '.xcodeproj'))
  end

  # Saves the project; with `object_version`, the saved file carries that object version. Neither
  # the gem nor Xcode offers a way to change the version of an opened project, and both write it
  # on one line of the root dictionary, so that line of the saved text is changed.
  def write_project(project, object_version: nil)
    project.save
    replace_object_version(File.join(project.path.to_s, 'project.pbxproj'), object_version) if object_version
  rescue Failure
    raise
  rescue StandardError => e
    fail!("保存 Xcode 工程失败：#{e.message}")
  end

  def replace_object_version(file, version)
    text = File.binread(file)
    line = /^\tobjectVersion = [^;\n]*;$/
    fail!("保存 Xcode 工程失败：#{file} 中没有 objectVersion") unless text.match?(line)
    atomic_write(file, text.sub(line, "\tobjectVersion = #{version};"))
  end

  # Replaces a file in one rename, keeping its permissions, so that it is never half written.
  def atomic_write(file, bytes)
    remove_abandoned_temporaries(file)
    temporary = "#{file}.#{Process.pid}.tmp"
    File.open(temporary, File::WRONLY | File::CREAT | File::TRUNC | File::BINARY, File.stat(file).mode & 0o7777) do |f|
      f.write(bytes)
      f.flush
      f.fsync
    end
    File.rename(temporary, file)
  ensure
    File.unlink(temporary) if temporary && File.exist?(temporary)
  end

  # The temporary files of saves whose process is gone (killed mid-save): they never took the
  # file's name, and would otherwise stay beside it for good.
  def remove_abandoned_temporaries(file)
    pattern = /\A#{Regexp.escape(File.basename(file))}\.(\d+)\.tmp\z/
    Dir.each_child(File.dirname(file)) do |name|
      match = pattern.match(name)
      next unless match && !process_alive?(match[1].to_i)

      File.unlink(File.join(File.dirname(file), name))
    rescue SystemCallError
      next
    end
  rescue SystemCallError
    nil
  end

  def process_alive?(pid)
    return true if pid == Process.pid

    Process.kill(0, pid)
    true
  rescue Errno::ESRCH
    false
  rescue SystemCallError
    true
  end

  # ---- paths ---------------------------------------------------------------------------------

  # A relative project path taken from outside input: no absolute paths, no "..", no empty parts.
  def safe_relative?(path)
    return false if path.nil? || path.empty? || path.start_with?('/')
    parts = path.split('/')
    !parts.empty? && parts.none? { |p| p.empty? || p == '.' || p == '..' }
  end

  # The absolute path an object (file reference or group) stands for, when it lies on disk in a
  # place we can tell without build-time variables; nil otherwise.
  def real_path_of(object)
    tree = object.source_tree
    return nil unless LOCAL_SOURCE_TREES.include?(tree) || tree == '<absolute>'
    path = object.real_path
    return nil if path.nil?
    text = path.to_s
    return nil unless text.start_with?('/') && !text.include?('$')
    File.expand_path(text)
  rescue StandardError
    nil
  end

  def relative_to(root, absolute)
    return nil if absolute.nil?
    prefix = root.end_with?('/') ? root : "#{root}/"
    absolute.start_with?(prefix) ? absolute[prefix.length..] : nil
  end

  # ---- references ----------------------------------------------------------------------------

  # File references of a project by the absolute path they stand for, built once per run.
  class ReferenceIndex
    def initialize(project)
      @by_path = {}
      project.files.each { |ref| add(ref) }
    end

    def add(ref, path = CorvaneXcode.real_path_of(ref))
      (@by_path[path] ||= []) << ref if path
    end

    def remove(ref)
      @by_path.each_value { |refs| refs.delete_if { |r| r.equal?(ref) } }
    end

    def find(path)
      (@by_path[path] || []).first
    end

    def all(path)
      (@by_path[path] || []).dup
    end
  end

  def group?(object)
    object.isa == 'PBXGroup'
  end

  # The group that stands for `rel_dir` (relative to root), created folder by folder where
  # missing so that the group tree mirrors the folders on disk.
  def ensure_group(project, root, rel_dir)
    group = project.main_group
    return group if rel_dir.nil? || rel_dir.empty? || rel_dir == '.'
    current = root
    rel_dir.split('/').each do |component|
      current = File.join(current, component)
      child = group.children.find { |c| group?(c) && real_path_of(c) == current }
      child ||= group.new_group(component, component)
      group = child
    end
    group
  end

  # File types Xcode records for what our scripts add, by extension in lower case. The gem types
  # only some extensions (not .mm, .c, .json, .txt, .xcframework, upper-case ones, ...); a
  # reference it leaves untyped is typed here, so the project reads the same whichever of the
  # two wrote it, and Xcode builds each file the way its type says.
  FILE_TYPES = {
    'a' => 'archive.ar', 'app' => 'wrapper.application', 'appex' => 'wrapper.app-extension',
    'bundle' => 'wrapper.plug-in', 'c' => 'sourcecode.c.c', 'cc' => 'sourcecode.cpp.cpp',
    'cpp' => 'sourcecode.cpp.cpp', 'cxx' => 'sourcecode.cpp.cpp', 'dylib' => 'compiled.mach-o.dylib',
    'entitlements' => 'text.plist.entitlements', 'framework' => 'wrapper.framework', 'gif' => 'image.gif',
    'h' => 'sourcecode.c.h', 'hh' => 'sourcecode.cpp.h', 'hpp' => 'sourcecode.cpp.h', 'hxx' => 'sourcecode.cpp.h',
    'html' => 'text.html', 'jpeg' => 'image.jpeg', 'jpg' => 'image.jpeg', 'js' => 'sourcecode.javascript',
    'json' => 'text.json', 'm' => 'sourcecode.c.objc', 'metal' => 'sourcecode.metal', 'mm' => 'sourcecode.cpp.objcpp',
    'modulemap' => 'sourcecode.module', 'mp3' => 'audio.mp3', 'pch' => 'sourcecode.c.h', 'plist' => 'text.plist.xml',
    'png' => 'image.png', 'sh' => 'text.script.sh', 'storyboard' => 'file.storyboard', 'strings' => 'text.plist.strings',
    'stringsdict' => 'text.plist.stringsdict', 'swift' => 'sourcecode.swift', 'tbd' => 'sourcecode.text-based-dylib-definition',
    'ttf' => 'file', 'txt' => 'text', 'wav' => 'audio.wav', 'xcassets' => 'folder.assetcatalog',
    'xcconfig' => 'text.xcconfig', 'xcframework' => 'wrapper.xcframework', 'xib' => 'file.xib', 'xml' => 'text.xml',
    'zip' => 'archive.zip'
  }.freeze

  # The reference for root/rel, added under the mirroring group when the project has none.
  # Returns [reference, added?].
  def ensure_reference(project, root, index, rel)
    absolute = File.join(root, rel)
    existing = index.find(absolute)
    return [existing, false] if existing

    group = ensure_group(project, root, File.dirname(rel))
    ref = group.new_reference(absolute)
    if ref.last_known_file_type.nil?
      # A plain folder (no bundle or catalog extension) is copied as a folder reference.
      type = FILE_TYPES[File.extname(rel).delete_prefix('.').downcase] || (File.directory?(absolute) ? 'folder' : nil)
      ref.last_known_file_type = type if type
    end
    index.add(ref, absolute)
    say("已添加文件引用：#{rel}")
    [ref, true]
  end

  # What a build phase should hold for a reference: localized files live in their variant group.
  def buildable_for(ref)
    parent = ref.respond_to?(:parent) ? ref.parent : nil
    parent && parent.isa == 'PBXVariantGroup' ? parent : ref
  end

  # Adds a reference to a phase once. Returns [build_file, added?].
  def add_to_phase(phase, ref)
    item = buildable_for(ref)
    present = phase.include?(item)
    build_file = phase.add_file_reference(item, true)
    [build_file, !present]
  end

  def build_phases_of(target)
    target.respond_to?(:build_phases) ? target.build_phases : []
  end

  # The build files of a phase that build `item`, by identity.
  def build_files_for(phase, item)
    phase.files.select { |build_file| build_file.file_ref.equal?(item) }
  end

  # Takes one build file out of its phase and the project; the file it built stays. The gem tells
  # objects apart by their content, so two build files of the same file are "equal" to it, and
  # removing one makes it forget the other as well (the file then no longer counts as built while
  # the phase still lists it). Giving the doomed one content of its own first keeps the other
  # intact; the mark leaves the project with it.
  def remove_build_file(phase, build_file)
    build_file.settings = { 'CORVANE_REMOVED' => build_file.uuid }
    phase.remove_build_file(build_file)
  end

  # Points a build file at another reference. The gem ignores an assignment of an object equal in
  # content to the current one (two references to same-named files in different groups look
  # alike), so the old one is let go first.
  def repoint(build_file, ref)
    build_file.file_ref = nil
    build_file.file_ref = ref
  end

  # Removes a reference and every build file that uses it, in all targets.
  def remove_reference(project, index, ref)
    project.targets.each do |target|
      build_phases_of(target).each do |phase|
        build_files_for(phase, ref).each { |build_file| remove_build_file(phase, build_file) }
      end
    end
    index&.remove(ref)
    ref.remove_from_project
  end

  # ---- build settings ------------------------------------------------------------------------

  # The text Xcode expects in a search path list for a folder inside the project.
  def project_dir_path(rel_dir)
    value = rel_dir.nil? || rel_dir.empty? || rel_dir == '.' ? '$(PROJECT_DIR)' : "$(PROJECT_DIR)/#{rel_dir}"
    value.include?(' ') ? "\"#{value}\"" : value
  end

  def setting_values(value)
    case value
    when nil then []
    when Array then value
    else value.to_s.split(/\s+/).reject(&:empty?)
    end
  end

  # Adds `value` to a list setting in every configuration of `target` where it is missing.
  # Returns true when anything changed.
  def add_list_setting(target, key, value)
    changed = false
    target.build_configurations.each do |config|
      settings = config.build_settings
      current = settings[key]
      next if setting_values(current).include?(value)
      settings[key] = case current
                      when nil then ['$(inherited)', value]
                      when Array then current + [value]
                      else current.to_s.strip.empty? ? ['$(inherited)', value] : [current, value]
                      end
      changed = true
    end
    say("#{key} 增加：#{value}") if changed
    changed
  end

  # Removes `value` from a list setting in every configuration. Returns true when anything changed.
  def remove_list_setting(target, key, value)
    changed = false
    target.build_configurations.each do |config|
      settings = config.build_settings
      current = settings[key]
      if current.is_a?(Array) && current.include?(value)
        settings[key] = current - [value]
        changed = true
      elsif current.is_a?(String) && current == value
        settings.delete(key)
        changed = true
      end
    end
    changed
  end

  # Sets a scalar setting in every configuration of `target` (and any conditional variant of the
  # key, such as KEY[sdk=iphoneos*], that would otherwise win over it). Returns true on change.
  def set_setting(target, key, value)
    changed = false
    target.build_configurations.each do |config|
      settings = config.build_settings
      settings.keys.select { |k| k.start_with?("#{key}[") }.each do |variant|
        next if settings[variant] == value
        settings[variant] = value
        changed = true
      end
      next if settings[key] == value
      settings[key] = value
      changed = true
    end
    changed
  end

  # ---- policy --------------------------------------------------------------------------------

  POLICY_KEYS = %w[engine forbiddenProjectPrefixes ignoredForProjectPrefixes incrementalRoots
                   projectOnlyPrefixes resourceFilePatterns resourceFolderPatterns sdkManagedFiles
                   sdkManagedRoots].freeze
  QUALITY_SERVICE_DIR = 'AppLovinQualityService/'
  QUALITY_SERVICE_FRAMEWORK = 'AppLovinQualityService/AppLovinQualityService.xcframework'

  # The rules of project_policy.json that the scripts need.
  class Policy
    attr_reader :engine

    def initialize(hash)
      @engine = hash['engine']
      @managed_roots = hash['sdkManagedRoots']
      @managed_files = hash['sdkManagedFiles']
      @ignored = hash['ignoredForProjectPrefixes']
      @forbidden = hash['forbiddenProjectPrefixes']
    end

    # The quality-service framework itself is the one item under its forbidden folder that the
    # application must link and embed (the impact analysis asks for exactly that); everything
    # inside it, and everything else under the folder, stays out of the project.
    def forbidden?(path)
      return false if path == QUALITY_SERVICE_FRAMEWORK
      @forbidden.any? { |prefix| path.start_with?(prefix) }
    end

    def ignored?(path, has_game_resources)
      if path.start_with?(QUALITY_SERVICE_DIR)
        return path != QUALITY_SERVICE_FRAMEWORK
      end
      @ignored.any? do |prefix|
        next false if prefix == 'Resources/' && !has_game_resources
        path.start_with?(prefix)
      end
    end

    def managed?(path, has_game_resources)
      return false if ignored?(path, has_game_resources)
      @managed_roots.include?(path.split('/', 2).first) || @managed_files.include?(path)
    end
  end

  def read_json(path, what)
    fail!("#{what}不存在：#{path}") unless File.file?(path)
    JSON.parse(File.read(path, encoding: 'UTF-8'))
  rescue JSON::ParserError => e
    fail!("#{what}格式错误：#{path}（#{e.message.lines.first.to_s.strip}）")
  rescue SystemCallError => e
    fail!("无法读取#{what}：#{path}（#{e.message}）")
  end

  def read_policy(path)
    hash = read_json(path, 'project_policy.json ')
    fail!("project_policy.json 格式错误：#{path}") unless hash.is_a?(Hash)
    missing = POLICY_KEYS.reject { |key| hash.key?(key) }
    fail!("project_policy.json 缺少字段：#{missing.join(', ')}") unless missing.empty?
    (POLICY_KEYS - ['engine']).each do |key|
      unless hash[key].is_a?(Array) && hash[key].all? { |v| v.is_a?(String) }
        fail!("project_policy.json 字段 #{key} 不是字符串数组")
      end
    end
    Policy.new(hash)
  end

  # Removes references to SDK-managed paths that are gone from disk, with their build files.
  # Returns true when anything was removed.
  def remove_missing_managed_references(project, root, index, policy)
    has_game_resources = File.exist?(File.join(root, 'game_resources'))
    removed = false
    project.files.dup.each do |ref|
      next unless LOCAL_SOURCE_TREES.include?(ref.source_tree)
      rel = relative_to(root, real_path_of(ref))
      next if rel.nil? || !policy.managed?(rel, has_game_resources)
      next if File.exist?(File.join(root, rel))
      remove_reference(project, index, ref)
      say("已移除失效引用：#{rel}")
      removed = true
    end
    removed
  end
end
