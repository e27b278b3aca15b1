-- Warehouse schema: products, locations, stock levels and the movements between them.

CREATE SCHEMA IF NOT EXISTS inventory;

CREATE EXTENSION IF NOT EXISTS pgcrypto;

CREATE TYPE movement_kind AS ENUM ('receipt', 'pick', 'transfer', 'adjustment');

CREATE TABLE inventory.products (
    id UUID PRIMARY KEY DEFAULT gen_random_uuid(),
    sku VARCHAR(32) NOT NULL UNIQUE,
    title TEXT NOT NULL,
    weight_grams INTEGER CHECK (weight_grams >= 0),
    created_at TIMESTAMPTZ NOT NULL DEFAULT now()
);

CREATE TABLE locations (
    id SERIAL PRIMARY KEY,
    code VARCHAR(16) NOT NULL,
    zone CHAR(1) NOT NULL DEFAULT 'A',
    capacity INTEGER
);

CREATE TABLE stock_levels (
    product_id UUID NOT NULL REFERENCES inventory.products (id) ON DELETE CASCADE,
    location_id INTEGER NOT NULL REFERENCES locations (id),
    quantity INTEGER NOT NULL DEFAULT 0,
    reserved INTEGER NOT NULL DEFAULT 0,
    updated_at TIMESTAMPTZ,
    CONSTRAINT stock_levels_pk PRIMARY KEY (product_id, location_id)
);

CREATE TABLE movements (
    id BIGSERIAL PRIMARY KEY,
    product_id UUID NOT NULL,
    from_location INTEGER,
    to_location INTEGER,
    quantity INTEGER NOT NULL,
    moved_at TIMESTAMPTZ NOT NULL DEFAULT now(),
    note TEXT
);

CREATE INDEX idx_stock_product ON stock_levels (product_id);
CREATE INDEX idx_movements_moved_at ON movements (moved_at);
CREATE UNIQUE INDEX idx_locations_code ON locations (code);

CREATE VIEW available_stock AS
    SELECT product_id, location_id, quantity - reserved AS available
    FROM stock_levels
    WHERE quantity > reserved;

CREATE MATERIALIZED VIEW daily_movements AS
    SELECT date_trunc('day', moved_at) AS day, count(*) AS moves
    FROM movements
    GROUP BY 1;

CREATE OR REPLACE VIEW low_stock AS
    SELECT s.product_id, s.quantity FROM stock_levels s WHERE s.quantity < 5;

CREATE SEQUENCE movement_batches START 1000;

CREATE FUNCTION reorder_point(p_product UUID) RETURNS INTEGER AS $$
    SELECT GREATEST(10, SUM(quantity) / 4)::INTEGER
    FROM movements
    WHERE product_id = p_product AND moved_at > now() - INTERVAL '30 days'
$$ LANGUAGE sql STABLE;

CREATE OR REPLACE FUNCTION touch_stock_level() RETURNS trigger LANGUAGE plpgsql AS $$
BEGIN
    NEW.updated_at = now();
    RETURN NEW;
END;
$$;

CREATE TRIGGER stock_levels_touch BEFORE UPDATE ON stock_levels
    FOR EACH ROW EXECUTE FUNCTION touch_stock_level();

CREATE OR REPLACE PROCEDURE restock(p_product UUID, p_location INTEGER, p_quantity INTEGER)
LANGUAGE plpgsql
AS $$
BEGIN
    UPDATE stock_levels
    SET quantity = quantity + p_quantity
    WHERE product_id = p_product AND location_id = p_location;
    INSERT INTO movements (product_id, to_location, quantity) VALUES (p_product, p_location, p_quantity);
END;
$$;

CREATE PROCEDURE inventory.archive_movements(p_before DATE)
LANGUAGE plpgsql
AS $$
BEGIN
    DELETE FROM movements WHERE moved_at < p_before;
END;
$$;

ALTER TABLE movements ADD COLUMN batch_id BIGINT;

INSERT INTO locations (code, zone, capacity) VALUES ('A-01', 'A', 100), ('B-01', 'B', 80);

CREATE TABLE audit_log (
    id BIGSERIAL PRIMARY KEY,
    table_name TEXT NOT NULL,
    changed_at TIMESTAMPTZ DEFAULT now(),
    payload JSONB
);

CREATE INDEX idx_audit_table ON audit_log (table_name);

CREATE ROLE warehouse_reader;
