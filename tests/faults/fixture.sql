-- A few boreholes for the fault and load tests.
INSERT INTO boreholes (id, northing, easting, elevation, srs, total_length, metadata) VALUES
  ('F1', 1200000, 2600000, 500, 'EPSG:2056', 100, NULL),
  ('F2', 1201000, 2601000, 510, 'EPSG:2056', 50, NULL),
  ('F3', 5649824.888, 500000, 200, 'EPSG:25832', 60, NULL);
