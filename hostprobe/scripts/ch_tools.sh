#!/bin/sh
# Shared functions of the check scripts; sourced by every script.
