-- Enough boreholes that converting them all takes a while.
INSERT INTO boreholes (id, northing, easting, elevation, srs, total_length)
SELECT 'B' || g, 1247900 + g, 2683100, 400, 'EPSG:2056', 100 FROM generate_series(1, 20000) g;
