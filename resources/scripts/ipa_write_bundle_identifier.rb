# encoding: utf-8
# Writes a new bundle identifier into a project's application target, after the user agreed to
# the identifier that the chosen provisioning profiles require.
#
# Run as: ruby -e "<this text>" <.xcodeproj> <scheme> <expected current identifier> <new identifier>
#
# The target is the application target named like the scheme, else the first application target.
# Every configuration gets the new PRODUCT_BUNDLE_IDENTIFIER (conditional variants included); an
# Info.plist with a literal CFBundleIdentifier is switched to $(PRODUCT_BUNDLE_IDENTIFIER). Byte
# copies of project.pbxproj and of every Info.plist touched are kept, and any failure while writing
# or verifying puts them back, so the project is either fully changed or exactly as it was.
# Only the gem's public API is used (Ruby 2.6 and later).
require 'xcodeproj'

ARGV.map! { |arg| arg.dup.force_encoding(Encoding::UTF_8) }

KEY = 'PRODUCT_BUNDLE_IDENTIFIER'
CONDITIONAL_KEY = /\APRODUCT_BUNDLE_IDENTIFIER\[.*\]\z/.freeze
ROOT_VARIABLES = ['$(SRCROOT)', '$(PROJECT_DIR)', '${SRCROOT}', '${PROJECT_DIR}'].freeze
REFERENCES = ['$(PRODUCT_BUNDLE_IDENTIFIER)', '${PRODUCT_BUNDLE_IDENTIFIER}'].freeze
APPLICATION = 'com.apple.product-type.application'

class WriteBackError < StandardError; end

# Puts a file's earlier bytes back in one rename, and only when they differ: a file that was never
# changed is left alone, and on a full disk a failed restore leaves the file whole (never truncated).
def put_back(path, bytes)
  return if File.file?(path) && File.binread(path) == bytes

  temporary = "#{path}.#{Process.pid}.restore"
  File.binwrite(temporary, bytes)
  File.chmod(File.stat(path).mode & 0o7777, temporary) if File.exist?(path)
  File.rename(temporary, path)
ensure
  File.unlink(temporary) if temporary && File.exist?(temporary)
end

def fail!(message)
  warn(message)
  exit(1)
end

def application_targets(project)
  project.native_targets.select { |t| t.product_type == APPLICATION }
end

def pick_target(project, scheme)
  apps = application_targets(project)
  apps.find { |t| t.name == scheme } || apps.first
end

def text(value)
  value.is_a?(Array) ? value.join(' ') : value.to_s
end

# The Release value, else the first configuration's.
def current_identifier(target)
  values = target.resolved_build_setting(KEY, true) || {}
  first = target.build_configurations.first
  text(values['Release'] || (first && values[first.name]))
end

def every_configuration_resolves_to?(target, identifier)
  values = target.resolved_build_setting(KEY, true) || {}
  target.build_configurations.all? { |config| text(values[config.name]) == identifier }
end

def info_plist_values(target)
  values = target.build_configurations.map { |config| text(config.build_settings['INFOPLIST_FILE']).strip }
  values.reject(&:empty?).uniq
end

# The real path of an INFOPLIST_FILE value, or the reason it cannot be used.
def resolve_info_plist(value, root)
  resolved = value.dup
  ROOT_VARIABLES.each { |variable| resolved = resolved.gsub(variable, root) }
  return [nil, '无法解析 Info.plist 路径'] if resolved.include?('$')
  path = File.expand_path(resolved, root)
  return [nil, 'Info.plist 不存在'] unless File.file?(path)
  real = File.realpath(path)
  return [nil, 'Info.plist 位于工程目录之外，无法自动修改'] unless real.start_with?(root + File::SEPARATOR)
  [real, nil]
end

xcodeproj, scheme, expected, identifier = ARGV
fail!('用法：<.xcodeproj> <Scheme> <当前包名> <新包名>') if identifier.nil? || identifier.empty?
xcodeproj = File.expand_path(xcodeproj)

project = Xcodeproj::Project.open(xcodeproj)
# On the installed gem (CORVANE_XCODEPROJ=gem), a project newer than that gem knows is left alone:
# it would write back only what it understands.
unless Xcodeproj::VERSION.to_s.include?('layer')
  known = Xcodeproj::Constants::LAST_KNOWN_OBJECT_VERSION.to_i
  if project.object_version.to_i > known
    fail!("xcodeproj gem #{Xcodeproj::VERSION} 不支持该工程的 objectVersion #{project.object_version}" \
          "（它最高支持 #{known}）：#{xcodeproj}")
  end
end
target = pick_target(project, scheme)
fail!('未找到应用 Target') unless target
fail!('工程包名已变化，请重新选择证书并确认') unless current_identifier(target) == expected

root = File.realpath(File.dirname(xcodeproj))
plists = info_plist_values(target).map do |value|
  real, problem = resolve_info_plist(value, root)
  fail!(problem) if problem
  real
end.uniq

# Info.plist files of the other targets, to refuse changing one that is shared.
shared = project.targets.reject { |t| t.uuid == target.uuid }.flat_map do |other|
  next [] unless other.respond_to?(:build_configurations)
  info_plist_values(other).map { |value| resolve_info_plist(value, root).first }.compact
end

planned = []
plists.each do |path|
  plist = Xcodeproj::Plist.read_from_path(path)
  fail!("Info.plist 格式错误：#{File.basename(path)}") unless plist.is_a?(Hash)
  current = plist['CFBundleIdentifier']
  next if current.nil? || REFERENCES.include?(current)
  fail!('Info.plist 与其他 Target 共用，请先分离配置') if shared.include?(path)
  planned << [path, plist]
end

pbxproj = File.join(xcodeproj, 'project.pbxproj')
originals = { pbxproj => File.binread(pbxproj) }
planned.each { |path, _| originals[path] = File.binread(path) }

begin
  target.build_configurations.each do |config|
    settings = config.build_settings
    settings.keys.each { |key| settings[key] = identifier if key == KEY || key =~ CONDITIONAL_KEY }
    settings[KEY] = identifier
  end
  planned.each do |path, plist|
    plist['CFBundleIdentifier'] = '$(PRODUCT_BUNDLE_IDENTIFIER)'
    Xcodeproj::Plist.write_to_path(plist, path)
  end
  project.save

  reopened = Xcodeproj::Project.open(xcodeproj)
  written = reopened.native_targets.find { |t| t.uuid == target.uuid }
  raise WriteBackError, '包名写回验证失败' unless written && every_configuration_resolves_to?(written, identifier)
rescue Exception => e # rubocop:disable Lint/RescueException -- the files must come back whatever went wrong
  restored = originals.map do |path, bytes|
    put_back(path, bytes)
    true
  rescue SystemCallError
    false
  end
  fail!("包名写回失败，且未能恢复全部文件：#{e.message.lines.first.to_s.strip}") unless restored.all?
  fail!(e.is_a?(WriteBackError) ? e.message : "包名写回失败，工程已恢复：#{e.message.lines.first.to_s.strip}")
end

puts identifier
