// Stand-in for the program that opens the app: appends a line to the log, starts the
// program given after the status (if any) in the background the way the real opener leaves
// the app running, then exits with the status.
'use strict';
const fs = require('node:fs');
const { spawn } = require('node:child_process');

const [log, status, program, ...args] = process.argv.slice(2);
fs.appendFileSync(log, JSON.stringify([program || null, ...args]) + '\n');
if (program) spawn(program, args, { detached: true, stdio: 'ignore' }).unref();
process.exit(Number(status));
