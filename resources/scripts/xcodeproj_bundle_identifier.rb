# Prints the application target's PRODUCT_BUNDLE_IDENTIFIER, resolved, as a JSON string: the
# application target named like the scheme, else the first one; the Release value, else the first
# configuration's, else "".
# Run as: ruby -e "<this text>" <.xcodeproj> <scheme>
require 'json'
require 'xcodeproj'

# UTF-8 whatever the locale says, so that non-ASCII scheme names still match target names.
ARGV.map! { |arg| arg.dup.force_encoding(Encoding::UTF_8) }

project = Xcodeproj::Project.open(ARGV[0])
scheme = ARGV[1]
apps = project.targets.select { |t| t.respond_to?(:product_type) && t.product_type == 'com.apple.product-type.application' }
target = apps.find { |t| t.name == scheme } || apps.first
abort('missing application target') unless target
values = target.resolved_build_setting('PRODUCT_BUNDLE_IDENTIFIER', true) || {}
first_name = target.build_configurations.first&.name
value = values['Release'] || (first_name && values[first_name]) || ''
print JSON.generate(value.is_a?(Array) ? value.join(' ') : value.to_s)
