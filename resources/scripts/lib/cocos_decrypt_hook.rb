# frozen_string_literal: true

# The decryption hook that the Cocos import puts into the engine's entry source.
#
# The hook consists of two marked blocks: the library headers after the file's includes, and one
# call at the top of the start-up function that installs the decrypting file utilities before the
# engine reads its first asset from `game_resources`. Every run first removes any earlier block
# (of either generation), then inserts the current one, so a second run writes nothing and a
# project moving from one engine generation to the other keeps exactly one hook. `--remove` takes
# the hook out again.

require_relative 'corvane_xcode'

module CocosDecryptHook
  BLOCK = %r{^[ \t]*// CorvaneDecode v[23] begin[^\n]*\n.*?^[ \t]*// CorvaneDecode v[23] end[^\n]*\n}m

  GENERATIONS = {
    'v2' => {
      entries: ['Classes/AppDelegate.mm', 'Classes/AppDelegate.cpp'],
      function: [
        /^[^\n]*\bAppDelegate::applicationDidFinishLaunching\s*\(\s*\)[^{;]*\{[^\n]*\n/,
        /^[^\n]*\bapplication:\s*\(UIApplication\s*\*\)\s*\w+\s+didFinishLaunchingWithOptions:[^{;]*\{[^\n]*\n/
      ],
      engine: 'CocosDecodeEngineV2',
      where: 'AppDelegate::applicationDidFinishLaunching'
    },
    'v3' => {
      entries: ['Classes/Game.cpp'],
      function: [/^[^\n]*\bGame::init\s*\(\s*\)[^{;]*\{[^\n]*\n/],
      engine: 'CocosDecodeEngineV3',
      where: 'Game::init'
    }
  }.freeze

  module_function

  def marker(generation, edge)
    "// CorvaneDecode #{generation} #{edge}"
  end

  def include_block(generation)
    [
      "#{marker(generation, 'begin')} (cocos_inject_decrypt_code_#{generation}.rb; remove with --remove)",
      '#include "EngineAdapter.h"',
      '#include "ExFileUtilsv5.h"',
      marker(generation, 'end'),
      ''
    ].join("\n")
  end

  def hook_block(generation, engine)
    [
      "    #{marker(generation, 'begin')} (cocos_inject_decrypt_code_#{generation}.rb; remove with --remove)",
      '    // Encrypted assets ship in game_resources. The decrypting file utilities must be in place',
      '    // before the engine opens its first file.',
      "    ExFileUtilsv5::installForEngine(#{engine}, \"game_resources\");",
      "    #{marker(generation, 'end')}",
      ''
    ].join("\n")
  end

  def strip(text)
    text.gsub(BLOCK, '')
  end

  # Inserts both blocks into `text` (already stripped); nil when the start-up function is missing.
  def insert(text, generation)
    generation_info = GENERATIONS.fetch(generation)
    match = generation_info[:function].lazy.map { |pattern| pattern.match(text) }.find(&:itself)
    return nil unless match

    body = match.end(0)
    text = text[0...body] + hook_block(generation, generation_info[:engine]) + text[body..]
    last_include = text.to_enum(:scan, /^#\s*(?:include|import)\b[^\n]*\n/).map { Regexp.last_match.end(0) }
                       .select { |offset| offset <= match.begin(0) }.max || 0
    text[0...last_include] + include_block(generation) + text[last_include..]
  end

  def write_atomically(path, text)
    temp = "#{path}.corvane-tmp"
    File.binwrite(temp, text)
    File.chmod(File.stat(path).mode & 0o7777, temp)
    File.rename(temp, path)
  ensure
    File.delete(temp) if temp && File.exist?(temp)
  end

  def run(generation, usage)
    CorvaneXcode.expect_arguments(1, usage)
    root = CorvaneXcode.directory!(ARGV[0], '工程根目录')
    remove = ARGV[1] == '--remove'
    CorvaneXcode.fail!("未知参数：#{ARGV[1]}，用法：#{usage}") if ARGV.length > 1 && !remove
    CorvaneXcode.find_xcodeproj(root)
    generation_info = GENERATIONS.fetch(generation)
    rel = generation_info[:entries].find { |entry| File.file?(File.join(root, entry)) }
    CorvaneXcode.fail!("未找到 Cocos 入口源码：#{generation_info[:entries].join(' / ')}") unless rel
    path = File.join(root, rel)
    original = File.binread(path).force_encoding('UTF-8')
    CorvaneXcode.fail!("入口源码不是 UTF-8 文本：#{rel}") unless original.valid_encoding?

    updated = strip(original)
    unless remove
      updated = insert(updated, generation)
      CorvaneXcode.fail!("未在 #{rel} 中找到 #{generation_info[:where]}，无法注入解密代码") unless updated
    end
    if updated == original
      CorvaneXcode.say(remove ? "#{rel} 中没有解密代码" : "#{rel} 已包含 #{generation} 解密代码，无需修改")
      return
    end
    write_atomically(path, updated)
    CorvaneXcode.say(remove ? "已从 #{rel} 移除解密代码" : "已向 #{rel} 注入 #{generation} 解密代码")
  end
end
