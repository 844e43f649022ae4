# Prints the names of the project's application targets, in project order, one per line.
# Run as: ruby -e "<this text>" <.xcodeproj>
require 'xcodeproj'

# UTF-8 whatever the locale says, so that non-ASCII scheme names still match target names.
ARGV.map! { |arg| arg.dup.force_encoding(Encoding::UTF_8) }

project = Xcodeproj::Project.open(ARGV[0])
names = project.targets.select { |t| t.respond_to?(:product_type) && t.product_type == 'com.apple.product-type.application' }
                       .map(&:name)
print names.join("\n")
