#!/usr/bin/python3
"""Drives an FTP server with Python's ftplib, one step per argument, and prints one line per
step: "OK <reply or result>" or "ERR <reply>". Steps:
  login:USER:PASS   pwd   cwd:DIR   size:NAME   nlst   list   quit
  retr:NAME:OUT          binary download (passive) into OUT
  rest:NAME:OFFSET:OUT   download from OFFSET, appended to OUT
  abort:NAME             start a download, read a little, abort it (ABOR sent as urgent data)
  cmd:TEXT               any command line, its reply
"""
import ftplib
import sys


def main():
    host, port = sys.argv[1], int(sys.argv[2])
    ftp = ftplib.FTP()
    print("OK " + ftp.connect(host, port, timeout=60))
    for step in sys.argv[3:]:
        kind, _, rest = step.partition(":")
        try:
            if kind == "login":
                user, _, password = rest.partition(":")
                result = ftp.login(user, password)
            elif kind == "pwd":
                result = ftp.pwd()
            elif kind == "cwd":
                result = ftp.cwd(rest)
            elif kind == "size":
                result = str(ftp.size(rest))
            elif kind == "nlst":
                result = ",".join(sorted(ftp.nlst()))
            elif kind == "list":
                lines = []
                ftp.retrlines("LIST", lines.append)
                result = "|".join(lines)
            elif kind == "retr":
                name, _, out = rest.partition(":")
                with open(out, "wb") as f:
                    result = ftp.retrbinary("RETR " + name, f.write)
            elif kind == "rest":
                name, offset, out = rest.split(":")
                with open(out, "ab") as f:
                    result = ftp.retrbinary("RETR " + name, f.write, rest=int(offset))
            elif kind == "abort":
                conn = ftp.transfercmd("RETR " + rest)
                conn.recv(1024)
                result = ftp.abort()
                conn.close()
            elif kind == "cmd":
                result = ftp.sendcmd(rest)
            elif kind == "quit":
                result = ftp.quit()
            else:
                result = "unknown step " + kind
            print("OK " + result)
        except ftplib.all_errors as e:
            print("ERR " + str(e))
    sys.stdout.flush()


if __name__ == "__main__":
    main()
