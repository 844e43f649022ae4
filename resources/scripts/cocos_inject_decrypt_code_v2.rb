#!/usr/bin/env ruby
# frozen_string_literal: true

# Puts the Cocos 2.x decryption hook into the engine's entry source.
#
#   cocos_inject_decrypt_code_v2.rb <project root> [--remove]
#
# See lib/cocos_decrypt_hook.rb for what is injected and where.

require_relative 'lib/cocos_decrypt_hook'

CorvaneXcode.main do
  CocosDecryptHook.run('v2', 'cocos_inject_decrypt_code_v2.rb <工程根目录> [--remove]')
end
