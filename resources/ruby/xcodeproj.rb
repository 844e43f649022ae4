# frozen_string_literal: true

# Stand-in for the `xcodeproj` gem on machines where the gem is not installed.
# It offers the part of the gem's public API that the application's
# project-editing scripts use, with the same names and return shapes, and
# reads and writes project.pbxproj the way Xcode does, so that the scripts run
# unchanged on either. The application puts this folder on RUBYLIB only when
# the real gem cannot be loaded.
#
# Where this layer knowingly behaves differently from the gem:
# - Object kinds and keys it has no class for are kept and written back as
#   read (the gem refuses unknown kinds and drops unknown keys), so projects
#   from newer Xcode versions and other generators survive a script run.
# - An object the file defined without a ` /* name */ ` annotation is written
#   without one again (some generators leave them out); everything else is
#   annotated the way Xcode does.
# - Numbers given for scalar values are written as their text instead of
#   failing the type check.
# - Removing a target also removes its entry in the project's TargetAttributes
#   and leaves no id of it behind; removing a group takes along what only it
#   held; a group taken out of its parent and never put back is not written.
# - Saving keeps the file's permissions, and refuses values the file format
#   cannot hold (true, nil, invalid UTF-8) before writing anything.
# - Opening a project whose objectVersion is newer than it knows fails (the
#   gem only warns).
# - Copy phases in Xcode 26's named form (`dstSubfolder = Frameworks`) are
#   understood.
# Project files are read in every form Xcode reads (text, XML, binary) and
# saved in Xcode's text form, as the gem does.
# - Array edits on object lists that could not be recorded (pop, sort!, ...)
#   raise instead of silently changing a copy.
# - Not offered: creating new projects or targets, sub-project references
#   for `.xcodeproj` files (they become plain references), version groups for
#   `.xcdatamodeld`.

require 'pathname'

module Xcodeproj
  VERSION = '1.0.0-layer'

  # Base error class, as in the gem: scripts rescue it to print one message.
  class Informative < StandardError; end
end

require_relative 'xcodeproj/pbx_text'
require_relative 'xcodeproj/constants'
require_relative 'xcodeproj/plist_formats'
require_relative 'xcodeproj/plist'
require_relative 'xcodeproj/object_list'
require_relative 'xcodeproj/objects'
require_relative 'xcodeproj/project'
require_relative 'xcodeproj/setting_resolver'
require_relative 'xcodeproj/writer'
