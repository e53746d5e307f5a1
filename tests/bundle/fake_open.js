// Stand-in for the program that opens the app: appends its arguments to the log, then
// exits with the given status.
'use strict';
const fs = require('node:fs');

const [log, status] = process.argv.slice(2);
fs.appendFileSync(log, JSON.stringify(process.argv.slice(4)) + '\n');
process.exit(Number(status));
