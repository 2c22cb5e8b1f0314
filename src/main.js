'use strict';
const SIGNAL_HOST = '@SIGNAL_HOST@';
const SIGNAL_PORT = 443;
const FIXED_ROOM = '@FIXED_ROOM@';
