#!/usr/bin/env node
console.log("adapter 1.2.3");
