// Starts the bundle's server program with test options (argument 1, JSON): a stand-in for
// the program that opens the app and shorter waits. Everything else is the product's.
'use strict';
const path = require('node:path');
const { main } = require(path.join(__dirname, '..', '..', 'bundle', 'server', 'index.js'));

main(JSON.parse(process.argv[2] || '{}'));
