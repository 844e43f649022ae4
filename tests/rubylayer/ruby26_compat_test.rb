# frozen_string_literal: true

# Every Ruby file we ship (the project-editing scripts and our xcodeproj layer)
# must run on macOS's system Ruby 2.6 as well as on the newest Ruby (3.4):
# - it parses with a Ruby 2.6 grammar (endless methods, pattern matching, `...`
#   forwarding, beginless ranges, hash shorthand fail here);
# - it calls no core method that came after 2.6 and none that was removed since
#   (a short deny-list below, each entry with its version), uses no numbered
#   block parameter (`_1`, 2.7) nor `it` (3.4), and names `Set` only after
#   requiring it (it is loaded by itself only from 3.2 on).
# Grammar and deny-list cannot see everything a newer Ruby allows; they catch
# what slips in most often.

require 'minitest/autorun'
require 'parser/ruby26'

module Ruby26Check
  # Core methods newer than 2.6, by the version that brought them. Names only
  # newer classes answer to; a name an older class also has (Set#intersect?,
  # Set#intersection) is listed too: on an Array or Hash it fails on 2.6.
  NEWER_METHODS = {
    filter_map: '2.7', tally: '2.7', intersection: '2.7', bind_call: '2.7', eager: '2.7',
    absolute_path?: '2.7', const_source_location: '2.7', ruby2_keywords: '2.7',
    except: '3.0',
    intersect?: '3.1', subclasses: '3.1', match_length: '3.1',
    ceildiv: '3.2', byteindex: '3.2', byterindex: '3.2', bytesplice: '3.2', byteoffset: '3.2',
    attached_object: '3.2',
    overlap?: '3.3'
  }.freeze
  # Methods newer than 2.6 whose name alone says too little: class and name.
  NEWER_CLASS_METHODS = {
    %i[Enumerator produce] => '2.7', %i[GC compact] => '2.7', %i[Integer try_convert] => '3.1',
    %i[Enumerator product] => '3.2', %i[Data define] => '3.2'
  }.freeze
  # Gone in a Ruby we run on.
  REMOVED_METHODS = {
    exists?: '3.2', taint: '3.2', untaint: '3.2', tainted?: '3.2', trust: '3.2', untrust: '3.2',
    untrusted?: '3.2'
  }.freeze
  REMOVED_CLASS_METHODS = {
    %i[URI escape] => '3.0', %i[URI encode] => '3.0', %i[URI unescape] => '3.0', %i[URI decode] => '3.0'
  }.freeze
  REMOVED_CONSTANTS = { Fixnum: '3.2', Bignum: '3.2', SortedSet: '3.0' }.freeze
  # Standard libraries that are no longer default gems from 3.4 on: under a
  # Gemfile, or on a Ruby installed without its bundled gems, they do not load.
  NOT_DEFAULT_FROM_34 = %w[abbrev base64 bigdecimal csv drb getoptlong mutex_m nkf observer
                           resolv-replace rinda syslog].freeze
  NUMBERED_PARAMETER = /\A_[1-9]\z/.freeze

  module_function

  # "path:line: what" for each finding in `source`.
  def offences(source, path)
    buffer = Parser::Source::Buffer.new(path, 1)
    buffer.source = source
    parser = Parser::Ruby26.new
    parser.diagnostics.all_errors_are_fatal = true
    parser.diagnostics.ignore_warnings = true
    begin
      ast = parser.parse(buffer)
    rescue Parser::SyntaxError => e
      return ["#{path}:#{e.diagnostic.location.line}: not Ruby 2.6 syntax (#{e.diagnostic.message})"]
    end
    found = []
    state = { requires_set: false, set_lines: [] }
    walk(ast) { |node| inspect_node(node, path, found, state) }
    unless state[:requires_set]
      state[:set_lines].each { |line| found << "#{path}:#{line}: Set without require 'set' (loaded by itself only from Ruby 3.2)" }
    end
    found
  end

  def walk(node, &block)
    return unless node.is_a?(Parser::AST::Node)

    yield node
    node.children.each { |child| walk(child, &block) }
  end

  def const_name(node)
    node.is_a?(Parser::AST::Node) && node.type == :const ? node.children[1] : nil
  end

  def inspect_node(node, path, found, state)
    line = node.loc.expression ? node.loc.expression.line : 0
    case node.type
    when :send, :csend
      receiver, name, *args = node.children
      check_call(const_name(receiver), name, args, "#{path}:#{line}", found, state)
    when :block_pass
      symbol = node.children.first
      if symbol.is_a?(Parser::AST::Node) && symbol.type == :sym
        check_call(nil, symbol.children.first, [], "#{path}:#{line}", found, state, bare: false)
      end
    when :const
      name = node.children[1]
      state[:set_lines] << line if name == :Set && node.children[0].nil?
      found << "#{path}:#{line}: #{name} was removed in Ruby #{REMOVED_CONSTANTS[name]}" if REMOVED_CONSTANTS.key?(name)
    end
  end

  def check_call(receiver_const, name, args, where, found, state, bare: true)
    if (version = NEWER_METHODS[name])
      found << "#{where}: #{name} needs Ruby #{version}"
    elsif (version = NEWER_CLASS_METHODS[[receiver_const, name]])
      found << "#{where}: #{receiver_const}.#{name} needs Ruby #{version}"
    elsif (version = REMOVED_METHODS[name])
      found << "#{where}: #{name} was removed in Ruby #{version}"
    elsif (version = REMOVED_CLASS_METHODS[[receiver_const, name]])
      found << "#{where}: #{receiver_const}.#{name} was removed in Ruby #{version}"
    elsif bare && receiver_const.nil? && args.empty? && name.to_s.match?(NUMBERED_PARAMETER)
      found << "#{where}: numbered block parameter #{name} needs Ruby 2.7"
    elsif bare && receiver_const.nil? && args.empty? && name == :it
      found << "#{where}: the block parameter it needs Ruby 3.4"
    elsif name == :require && args.size == 1 && args.first.type == :str
      library = args.first.children.first
      state[:requires_set] = true if library == 'set'
      found << "#{where}: #{library} is no default gem from Ruby 3.4 on" if NOT_DEFAULT_FROM_34.include?(library)
    end
  end
end

class Ruby26CompatTest < Minitest::Test
  SHIPPED = File.expand_path(ENV.fetch('CORVANE_SHIPPED_RUBY_DIR') { File.join(__dir__, '../../resources') })

  def test_every_shipped_ruby_file_runs_on_ruby_2_6
    files = Dir.glob(File.join(SHIPPED, '**', '*.rb')).sort
    # The scripts and the layer are dozens of files; an empty list means a wrong folder, not success.
    assert_operator files.size, :>=, 20, "no Ruby files found under #{SHIPPED}"
    found = files.flat_map { |file| Ruby26Check.offences(File.read(file, encoding: 'UTF-8'), file) }
    assert_empty found, "Ruby newer than 2.6 (macOS's system Ruby) in files we ship:\n#{found.join("\n")}"
  end

  # The check itself: each of these is newer than 2.6 and must be found.
  FLAGGED = {
    'filter_map' => '[1, nil].filter_map { |x| x }',
    'filter_map as a block argument' => 'lists.map(&:filter_map)',
    'tally' => 'names.tally',
    'Hash#except' => "h = {}\nh.except(:a)",
    'intersect?' => 'a&.intersect?(b)',
    'Enumerator.produce' => 'Enumerator.produce(1) { |x| x + 1 }',
    'numbered block parameter' => '[1].map { _1 + 1 }',
    'it' => '[1].each { puts it }',
    'endless method (3.0 syntax)' => 'def one = 1',
    'pattern matching (2.7 syntax)' => "case [1]\nin [x] then x\nend",
    'argument forwarding (2.7 syntax)' => "def a(...)\n  b(...)\nend",
    'beginless range (2.7 syntax)' => 'x = (..5)',
    'hash shorthand (3.1 syntax)' => "x = 1\n{ x: }",
    'File.exists? (removed 3.2)' => "File.exists?('a')",
    'Fixnum (removed 3.2)' => '1.is_a?(Fixnum)',
    'Set without require' => 'Set.new([1])',
    'base64 (bundled gem from 3.4)' => "require 'base64'"
  }.freeze

  FLAGGED.each do |what, source|
    define_method("test_flags_#{what.gsub(/\W+/, '_')}") do
      refute_empty Ruby26Check.offences(source, 'sample.rb'), "#{what} must be found: #{source}"
    end
  end

  # And what 2.6 has must pass.
  def test_passes_what_ruby_2_6_has
    source = <<~RUBY
      require 'set'
      seen = Set.new
      [1, nil].map { |x| x }.compact.filter { |x| x }.then { |x| x }
      'ab'.delete_prefix('a')
      (1..).first(2)
      { a: 1 }.to_h { |k, v| [k, v] }.slice(:a)
      Dir.children('.').each { |it_name| seen << it_name }
      [[1, 2]].each { |(a, b)| a + b }
    RUBY
    assert_empty Ruby26Check.offences(source, 'sample.rb')
  end
end
