# Prints the names of the project's application targets, in project order, one per line.
# Run as: ruby -e "<this text>" <.xcodeproj>
require 'xcodeproj'

project = Xcodeproj::Project.open(ARGV[0])
names = project.targets.select { |t| t.respond_to?(:product_type) && t.product_type == 'com.apple.product-type.application' }
                       .map(&:name)
print names.join("\n")
