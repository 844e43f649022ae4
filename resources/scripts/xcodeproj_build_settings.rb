# Prints one configuration's own (unresolved) build settings as one line of JSON: the target named
# like the scheme, else the first application target, else the first target; its Release
# configuration, else its first one.
# Run as: ruby -e "<this text>" <.xcodeproj> <scheme>
require 'json'
require 'xcodeproj'

# UTF-8 whatever the locale says, so that non-ASCII scheme names still match target names.
ARGV.map! { |arg| arg.dup.force_encoding(Encoding::UTF_8) }

project = Xcodeproj::Project.open(ARGV[0])
scheme = ARGV[1]
targets = project.targets
target = targets.find { |t| t.name == scheme } ||
         targets.find { |t| t.respond_to?(:product_type) && t.product_type == 'com.apple.product-type.application' } ||
         targets.first
abort('missing target') unless target
configs = target.build_configurations
config = configs.find { |c| c.name == 'Release' } || configs.first
print JSON.generate(config ? config.build_settings : {})
