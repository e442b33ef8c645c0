-- The benchmarks' boreholes BH-000001, BH-000002... as many as the setting bench.boreholes says
-- (SET bench.boreholes = 100000 before this), over the schema.
INSERT INTO boreholes (id, northing, easting, elevation, srs, total_length)
SELECT 'BH-' || lpad(i::text, 6, '0'), 1200000 + i * 0.5, 2600000 + i * 0.25, 400 + i % 97, 'EPSG:2056', 10 + i % 300
FROM generate_series(1, current_setting('bench.boreholes')::integer) AS i;
ANALYZE boreholes;
