# Doc comment
require "json"
module App
  class Widget < Base
    include Comparable
    attr_reader :name
    def initialize(name, *rest, key: 1, &blk)
      @name = name
      yield self if block_given?
    end
    def self.build = new("x")
    private def secret; <<~TEXT
      heredoc #{@name}
    TEXT
    end
  end
end
