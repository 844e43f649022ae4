# frozen_string_literal: true

module Xcodeproj
  class Project
    # A list attribute of an object (a group's children, a phase's files, ...).
    # The file keeps ids; this view hands out objects and turns edits into id
    # edits, so that the project's reference bookkeeping stays right.
    class ObjectList
      include Enumerable

      attr_reader :owner, :key

      def initialize(owner, key)
        @owner = owner
        @key = key
      end

      EMPTY = [].freeze

      # The ids as stored. Reading never adds the key: a list the file does
      # not have must not appear just because a script looked at it.
      def uuids
        @owner.raw[@key] || EMPTY
      end

      def objects
        table = @owner.project.objects_by_uuid
        # (map + compact, not filter_map: macOS's system Ruby is 2.6.)
        uuids.map { |id| table[id] }.compact
      end
      alias to_a objects
      alias to_ary objects

      def each(&block)
        return enum_for(:each) unless block

        objects.each(&block)
      end

      def size
        objects.size
      end
      alias length size

      def empty?
        objects.empty?
      end

      def [](*args)
        objects[*args]
      end

      def first(*args)
        objects.first(*args)
      end

      def last(*args)
        objects.last(*args)
      end

      def index(obj = nil, &block)
        block ? objects.index(&block) : objects.index(obj)
      end

      def include?(obj)
        obj.respond_to?(:uuid) && uuids.include?(obj.uuid)
      end

      def ==(other)
        other.respond_to?(:to_a) && objects == other.to_a
      end

      def <<(obj)
        insert(uuids.size, obj)
        self
      end

      def push(*objs)
        objs.each { |o| self << o }
        self
      end
      alias append push

      def concat(objs)
        push(*objs.to_a)
      end

      def unshift(obj)
        insert(0, obj)
        self
      end

      def insert(index, obj)
        check(obj)
        ids = (@owner.raw[@key] ||= [])
        ids.insert([index, ids.size].min, obj.uuid)
        @owner.project.note_reference(@owner, obj)
        self
      end

      def delete(obj)
        return nil unless obj.respond_to?(:uuid) && uuids.include?(obj.uuid)

        uuids.delete(obj.uuid)
        @owner.project.drop_reference(@owner, obj)
        obj
      end

      def delete_at(index)
        obj = objects[index]
        delete(obj) if obj
      end

      def clear
        objects.each { |o| delete(o) }
        self
      end

      def move(obj, new_index)
        return unless uuids.include?(obj.uuid)

        ids = @owner.raw[@key]
        ids.delete(obj.uuid)
        ids.insert(new_index, obj.uuid)
      end

      def sort_by!(&block)
        return self if uuids.empty?

        sorted = objects.sort_by(&block).map(&:uuid)
        @owner.raw[@key].replace(sorted + (uuids - sorted))
        self
      end

      def inspect
        "<ObjectList #{objects.map(&:to_s).inspect}>"
      end

      # Array edits this view does not turn into id edits. They would change
      # a copy and silently leave the project as it was, so they fail loudly.
      UNSUPPORTED_EDITS = %i[pop shift replace fill keep_if delete_if select! reject! filter! map! collect! sort!
                             reverse! rotate! shuffle! uniq! compact! flatten! slice! []=].freeze

      def method_missing(name, *args, &block)
        if UNSUPPORTED_EDITS.include?(name)
          raise NoMethodError, "[Xcodeproj] ObjectList##{name} is not supported; use <<, insert, delete or clear"
        end
        return objects.public_send(name, *args, &block) if Array.method_defined?(name)

        super
      end

      def respond_to_missing?(name, include_private = false)
        (Array.method_defined?(name) && !UNSUPPORTED_EDITS.include?(name)) || super
      end

      private

      def check(obj)
        return if obj.is_a?(Object::AbstractObject) && obj.project.equal?(@owner.project)

        raise ArgumentError, "#{obj.inspect} is not an object of this project"
      end
    end
  end
end
