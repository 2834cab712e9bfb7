-- Music Store: a small record shop to explore Velto with.
PRAGMA foreign_keys = ON;

CREATE TABLE genres (
    genre_id INTEGER PRIMARY KEY,
    name TEXT NOT NULL UNIQUE
);

CREATE TABLE artists (
    artist_id INTEGER PRIMARY KEY,
    name TEXT NOT NULL,
    country TEXT
);

CREATE TABLE albums (
    album_id INTEGER PRIMARY KEY,
    artist_id INTEGER NOT NULL REFERENCES artists (artist_id) ON DELETE CASCADE,
    title TEXT NOT NULL,
    released DATE,
    UNIQUE (artist_id, title)
);

CREATE TABLE tracks (
    track_id INTEGER PRIMARY KEY,
    album_id INTEGER NOT NULL REFERENCES albums (album_id) ON DELETE CASCADE,
    genre_id INTEGER REFERENCES genres (genre_id),
    number INTEGER NOT NULL CHECK (number > 0),
    title TEXT NOT NULL,
    milliseconds INTEGER NOT NULL CHECK (milliseconds > 0),
    unit_price NUMERIC NOT NULL DEFAULT 0.99
);
CREATE INDEX tracks_album ON tracks (album_id, number);

CREATE TABLE customers (
    customer_id INTEGER PRIMARY KEY,
    first_name TEXT NOT NULL,
    last_name TEXT NOT NULL,
    email TEXT NOT NULL UNIQUE,
    city TEXT,
    country TEXT,
    joined TIMESTAMP NOT NULL DEFAULT CURRENT_TIMESTAMP
);

CREATE TABLE invoices (
    invoice_id INTEGER PRIMARY KEY,
    customer_id INTEGER NOT NULL REFERENCES customers (customer_id),
    issued TIMESTAMP NOT NULL,
    total NUMERIC NOT NULL DEFAULT 0
);

CREATE TABLE invoice_lines (
    invoice_id INTEGER NOT NULL REFERENCES invoices (invoice_id) ON DELETE CASCADE,
    line INTEGER NOT NULL,
    track_id INTEGER NOT NULL REFERENCES tracks (track_id),
    unit_price NUMERIC NOT NULL,
    quantity INTEGER NOT NULL DEFAULT 1 CHECK (quantity > 0),
    PRIMARY KEY (invoice_id, line)
) WITHOUT ROWID;

CREATE VIEW album_lengths AS
SELECT ar.name AS artist, al.title AS album, COUNT(t.track_id) AS tracks,
       SUM(t.milliseconds) / 60000.0 AS minutes
FROM albums al
JOIN artists ar ON ar.artist_id = al.artist_id
LEFT JOIN tracks t ON t.album_id = al.album_id
GROUP BY al.album_id;

CREATE VIEW customer_spending AS
SELECT c.customer_id, c.first_name || ' ' || c.last_name AS customer,
       COUNT(i.invoice_id) AS invoices, COALESCE(SUM(i.total), 0) AS spent
FROM customers c
LEFT JOIN invoices i ON i.customer_id = c.customer_id
GROUP BY c.customer_id;

INSERT INTO genres (genre_id, name) VALUES
    (1, 'Jazz'), (2, 'Rock'), (3, 'Classical'), (4, 'Electronic'), (5, 'Folk');

INSERT INTO artists (artist_id, name, country) VALUES
    (1, 'The Blue Quarter', 'United States'),
    (2, 'Northern Static', 'Norway'),
    (3, 'Orquesta del Puerto', 'Argentina'),
    (4, 'Mira Okafor', 'Nigeria'),
    (5, 'Søren & the Lanterns', 'Denmark');

INSERT INTO albums (album_id, artist_id, title, released) VALUES
    (1, 1, 'Late Set at the Palisade', '1998-04-14'),
    (2, 1, 'Brass Weather', '2003-09-02'),
    (3, 2, 'Polar Circuit', '2016-01-29'),
    (4, 3, 'Tangos para el Invierno', '2011-06-21'),
    (5, 4, 'Harmattan', '2020-11-06'),
    (6, 5, 'Lanterns in the Rain', '2019-03-15');

INSERT INTO tracks (track_id, album_id, genre_id, number, title, milliseconds, unit_price) VALUES
    (1, 1, 1, 1, 'Palisade Blues', 312000, 0.99),
    (2, 1, 1, 2, 'Two A.M. Stroll', 287500, 0.99),
    (3, 1, 1, 3, 'Last Call', 401230, 0.99),
    (4, 2, 1, 1, 'Brass Weather', 265000, 1.29),
    (5, 2, 1, 2, 'Monsoon Shuffle', 299870, 1.29),
    (6, 3, 4, 1, 'Aurora Grid', 356000, 1.29),
    (7, 3, 4, 2, 'Tromsø Nights', 412345, 1.29),
    (8, 3, 4, 3, 'Static Bloom', 198765, 1.29),
    (9, 4, 3, 1, 'Milonga del Muelle', 244000, 0.99),
    (10, 4, 3, 2, 'Invierno', 322100, 0.99),
    (11, 5, 5, 1, 'Dust Wind', 275400, 1.29),
    (12, 5, 5, 2, 'Kano Market', 230010, 1.29),
    (13, 6, 5, 1, 'Lanterns in the Rain', 263300, 0.99),
    (14, 6, 2, 2, 'Harbour Lights', 318800, 0.99),
    (15, 6, 2, 3, 'Cold Copenhagen', 289900, 0.99);

INSERT INTO customers (customer_id, first_name, last_name, email, city, country, joined) VALUES
    (1, 'Ada', 'Lindqvist', 'ada.lindqvist@example.com', 'Uppsala', 'Sweden', '2021-02-11 09:15:00'),
    (2, 'Tomás', 'Ferreira', 'tomas.ferreira@example.com', 'Porto', 'Portugal', '2021-07-30 18:02:41'),
    (3, 'Grace', 'Mensah', 'grace.mensah@example.com', 'Accra', 'Ghana', '2022-01-05 12:00:00'),
    (4, 'Kenji', 'Watanabe', 'kenji.watanabe@example.com', 'Osaka', 'Japan', '2022-10-19 07:45:12'),
    (5, 'Lucía', 'Romero', 'lucia.romero@example.com', 'Córdoba', 'Argentina', '2023-03-03 21:30:00');

INSERT INTO invoices (invoice_id, customer_id, issued, total) VALUES
    (1, 1, '2023-01-14 10:20:00', 2.97),
    (2, 2, '2023-02-02 16:05:33', 2.58),
    (3, 3, '2023-02-27 08:44:10', 3.87),
    (4, 1, '2023-05-18 19:12:00', 1.29),
    (5, 5, '2023-06-01 13:00:00', 1.98);

INSERT INTO invoice_lines (invoice_id, line, track_id, unit_price, quantity) VALUES
    (1, 1, 1, 0.99, 1), (1, 2, 2, 0.99, 1), (1, 3, 3, 0.99, 1),
    (2, 1, 4, 1.29, 1), (2, 2, 5, 1.29, 1),
    (3, 1, 6, 1.29, 1), (3, 2, 7, 1.29, 1), (3, 3, 8, 1.29, 1),
    (4, 1, 11, 1.29, 1),
    (5, 1, 9, 0.99, 1), (5, 2, 10, 0.99, 1);
