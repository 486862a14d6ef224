#!/usr/bin/python3
"""A pyftpdlib server for tests: serves FOLDER read-only to USER with PASSWORD on HOST at a port
the system chooses, prints "PORT <number>" once it listens, and runs until it is killed.
Usage: ftp_server.py HOST FOLDER USER PASSWORD
"""
import logging
import sys

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler
from pyftpdlib.servers import FTPServer


def main():
    host, folder, user, password = sys.argv[1:5]
    logging.basicConfig(level=logging.WARNING)
    authorizer = DummyAuthorizer()
    authorizer.add_user(user, password, folder, perm="elr")
    handler = FTPHandler
    handler.authorizer = authorizer
    server = FTPServer((host, 0), handler)
    print("PORT %d" % server.socket.getsockname()[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
