# frozen_string_literal: true

# Stand-in for the `xcodeproj` gem on machines where the gem is not installed.
# It offers the part of the gem's public API that the application's
# project-editing scripts use, with the same names and return shapes, and
# reads and writes project.pbxproj the way Xcode does, so that the scripts run
# unchanged on either. The application puts this folder on RUBYLIB only when
# the real gem cannot be loaded.

require 'pathname'

module Xcodeproj
  VERSION = '1.0.0-layer'

  # Base error class, as in the gem: scripts rescue it to print one message.
  class Informative < StandardError; end
end

require_relative 'xcodeproj/pbx_text'
require_relative 'xcodeproj/constants'
require_relative 'xcodeproj/plist'
require_relative 'xcodeproj/object_list'
require_relative 'xcodeproj/objects'
require_relative 'xcodeproj/project'
require_relative 'xcodeproj/setting_resolver'
require_relative 'xcodeproj/writer'
