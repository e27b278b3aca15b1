# frozen_string_literal: true

require "json"
require "set"

# The product catalog: products, their categories, and a search over them.
module Catalog
  VERSION = "4.2.0"
  DEFAULT_CURRENCY = :eur

  class Error < StandardError; end
  NotFound = Class.new(Error)

  # A category groups products for browsing.
  Category = Struct.new(:slug, :title, :parent) do
    def root?
      parent.nil?
    end

    def path
      root? ? [slug] : parent.path + [slug]
    end
  end

  # One product for sale.
  class Product
    include Comparable

    attr_reader :sku, :title
    attr_accessor :price, :stock

    STATES = %i[draft live retired].freeze

    @registry = {}

    class << self
      attr_reader :registry

      def find(sku)
        registry.fetch(sku) { raise NotFound, "no product #{sku}" }
      end

      def register(product)
        registry[product.sku] = product
      end
    end

    def self.from_json(text)
      data = JSON.parse(text)
      new(data.fetch("sku"), data.fetch("title"), price: data["price"])
    end

    def initialize(sku, title, price: 0, stock: 0)
      @sku = sku
      @title = title
      @price = price
      @stock = stock
      @state = :draft
      @categories = Set.new
    end

    def publish!
      raise Error, "already live" if live?

      @state = :live
      self
    end

    def live? = @state == :live

    def in_stock?; stock.positive?; end

    def <=>(other)
      [title, sku] <=> [other.title, other.sku]
    end

    def categorize(*categories)
      categories.each { |category| @categories << category }
    end

    def to_h
      { sku: sku, title: title, price: price, stock: stock, state: @state }
    end

    def to_json(*args)
      to_h.to_json(*args)
    end

    protected

    def state
      @state
    end

    private

    def log(message)
      warn "[catalog] #{message}"
    end
  end

  # Finds products by words of their titles.
  class Search
    MAX_RESULTS = 50

    def initialize(products)
      @products = products
      @index = build_index(products)
    end

    def query(text, limit: MAX_RESULTS)
      words = text.downcase.split
      return [] if words.empty?

      hits = words.map { |word| @index.fetch(word, Set.new) }.reduce(:&)
      hits.first(limit).sort
    end

    private

    def build_index(products)
      products.each_with_object(Hash.new { |hash, key| hash[key] = Set.new }) do |product, index|
        product.title.downcase.split.each { |word| index[word] << product }
      end
    end
  end

  module Pricing
    module_function

    TAX_RATE = 0.2

    def gross(net)
      (net * (1 + TAX_RATE)).round(2)
    end

    def discount(price, percent)
      price - (price * percent / 100.0)
    end
  end

  module Importers
    class CsvImporter
      HEADERS = %w[sku title price].freeze

      def initialize(io)
        @io = io
      end

      def each
        return enum_for(:each) unless block_given?

        @io.each_line.drop(1).each do |line|
          sku, title, price = line.chomp.split(",")
          yield Product.new(sku, title, price: price.to_f)
        end
      end
    end
  end
end

class Catalog::Admin::Report
  def initialize(catalog)
    @catalog = catalog
  end

  def call
    Catalog::Product.registry.values.map(&:to_h)
  end
end

def seed_catalog
  Catalog::Product.register(Catalog::Product.new("A-1", "Blue mug", price: 9.5))
end
