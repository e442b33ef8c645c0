-- Layers too many for a small memory bound: 4,000 boreholes along the x axis with ten layers of two
-- shares each, one borehole of 40,000 layers, and two boreholes whose rows are large in another way.
INSERT INTO lithologies (key, texture, color) VALUES ('sand', NULL, '#ffe080'), ('clay', NULL, '#a0a0a0');

INSERT INTO boreholes (id, northing, easting, elevation, srs, total_length, metadata)
  SELECT 'B' || lpad(i::text, 4, '0'), 0, i, 500, 'EPSG:2056', 100, NULL FROM generate_series(1, 4000) AS i;
INSERT INTO boreholes (id, northing, easting, elevation, srs, total_length, metadata) VALUES
  ('DEEP', 1000, 0, 500, 'EPSG:2056', 400000, NULL),
  ('SHARED', 1000, 10, 500, 'EPSG:2056', 200, NULL),
  ('HUGE', 1000, 20, 500, 'EPSG:2056', 10, NULL);

INSERT INTO layers (layer_id, borehole_id, depth_from, depth_to, stratigraphy, metadata)
  SELECT 'B' || lpad(i::text, 4, '0') || '-' || j, 'B' || lpad(i::text, 4, '0'), j * 10, j * 10 + 10, NULL,
         ('[{"label": "' || repeat('x', 200) || '", "positions": ["metadata"]}]')::jsonb
  FROM generate_series(1, 4000) AS i, generate_series(0, 9) AS j;
INSERT INTO layers (layer_id, borehole_id, depth_from, depth_to, stratigraphy, metadata)
  SELECT 'DEEP-' || j, 'DEEP', j * 10, j * 10 + 10, NULL,
         ('[{"label": "' || repeat('x', 200) || '", "positions": ["metadata"]}]')::jsonb
  FROM generate_series(0, 39999) AS j;
-- Few layers, many shares each.
INSERT INTO layers (layer_id, borehole_id, depth_from, depth_to, stratigraphy, metadata)
  SELECT 'SHARED-' || j, 'SHARED', j * 10, j * 10 + 10, NULL, NULL FROM generate_series(0, 19) AS j;
-- One layer whose document alone is larger than a block of room.
INSERT INTO layers (layer_id, borehole_id, depth_from, depth_to, stratigraphy, metadata) VALUES
  ('HUGE-0', 'HUGE', 0, 10, NULL,
   ('[{"label": "' || repeat('x', 2 * 1024 * 1024) || '", "positions": ["metadata"]}]')::jsonb);

INSERT INTO layer_lithologies (litho_rank, layer_id, key, percentage, percentage_from, percentage_to, metadata)
  SELECT r, l.layer_id, CASE r WHEN 1 THEN 'sand' ELSE 'clay' END, 60 - r * 10, NULL, NULL, NULL
  FROM layers AS l, generate_series(1, 2) AS r WHERE l.borehole_id <> 'SHARED' AND l.borehole_id <> 'HUGE';
INSERT INTO layer_lithologies (litho_rank, layer_id, key, percentage, percentage_from, percentage_to, metadata)
  SELECT r, 'SHARED-' || j, 'sand', r, NULL, NULL,
         ('[{"label": "' || repeat('y', 200) || '", "positions": ["metadata"]}]')::jsonb
  FROM generate_series(0, 19) AS j, generate_series(1, 50) AS r;

-- A long survey of one borehole without layers.
INSERT INTO boreholes (id, northing, easting, elevation, srs, total_length, metadata) VALUES
  ('SURVEYED', 1000, 30, 500, 'EPSG:2056', 20000, NULL);
INSERT INTO directional_data (borehole_id, depth_from, depth_to, azimuth, inclination, measured_depth, dx, dy, tvd)
  SELECT 'SURVEYED', j, j + 1, 0, 0, NULL, NULL, NULL, NULL FROM generate_series(0, 19999) AS j;
