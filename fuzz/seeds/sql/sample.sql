-- schema
CREATE TABLE users (id INTEGER PRIMARY KEY, name TEXT NOT NULL DEFAULT 'x', team_id INT REFERENCES teams(id));
CREATE INDEX idx_users_name ON users (name);
CREATE VIEW active AS SELECT u.id, count(*) AS n FROM users u JOIN teams t ON t.id = u.team_id WHERE u.name LIKE 'a%' GROUP BY u.id HAVING n > 1;
CREATE FUNCTION add_one(x integer) RETURNS integer AS $$ SELECT x + 1 $$ LANGUAGE sql;
INSERT INTO users (name) VALUES ('a'), ('b') ON CONFLICT DO NOTHING;
WITH RECURSIVE t(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM t WHERE n < 5) SELECT * FROM t;
