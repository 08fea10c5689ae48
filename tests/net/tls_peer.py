#!/usr/bin/env python3
"""A TLS server on loopback for tests, serving one connection.

Prints, one per line and flushed:
  PORT <n>                   once listening
  SNI <name> | SNI -         the server name the client announced, if any
  HANDSHAKE_OK | HANDSHAKE_FAILED <reason>
  REQUEST <line>             (http mode) the request line
  CLOSE_NOTIFY               the client ended the connection with a close notification
  EOF_WITHOUT_CLOSE_NOTIFY   the connection ended without one
  RESET                      (reset mode) the connection was reset by us
then exits.

Modes:
  hold   after the handshake, read until the client closes
  echo   send back every byte received until the client closes
  reset  after the handshake, reset the TCP connection at once
  http   answer one HTTP request with the --body file, then read until close
  pieces send the --body file in TLS records of --piece bytes, then read
         until close
"""
import argparse
import socket
import ssl
import struct
import sys


def say(text):
    sys.stdout.write(text + "\n")
    sys.stdout.flush()


def read_until_closed(conn, echo):
    while True:
        try:
            data = conn.recv(65536)
        except ssl.SSLEOFError:
            say("EOF_WITHOUT_CLOSE_NOTIFY")
            return
        except (ConnectionResetError, BrokenPipeError):
            say("EOF_WITHOUT_CLOSE_NOTIFY")
            return
        except ssl.SSLError as e:
            say("READ_ERROR " + str(e))
            return
        if not data:
            say("CLOSE_NOTIFY")
            return
        if echo:
            conn.sendall(data)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cert", required=True)
    parser.add_argument("--key", required=True)
    parser.add_argument("--mode", default="hold",
                        choices=["hold", "echo", "reset", "http", "pieces"])
    parser.add_argument("--piece", type=int, default=7)
    parser.add_argument("--ipv6", action="store_true")
    parser.add_argument("--body", default=None)
    args = parser.parse_args()

    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(args.cert, args.key)
    names = []
    context.sni_callback = lambda sslobj, name, ctx: names.append(name)

    family = socket.AF_INET6 if args.ipv6 else socket.AF_INET
    listener = socket.socket(family, socket.SOCK_STREAM)
    listener.bind(("::1" if args.ipv6 else "127.0.0.1", 0))
    listener.listen(1)
    listener.settimeout(20)
    say("PORT %d" % listener.getsockname()[1])

    raw, _ = listener.accept()
    raw.settimeout(20)
    try:
        conn = context.wrap_socket(raw, server_side=True, suppress_ragged_eofs=False)
    except (ssl.SSLError, OSError) as e:
        say("SNI " + (names[0] if names and names[0] else "-"))
        say("HANDSHAKE_FAILED " + str(e))
        return
    say("SNI " + (names[0] if names and names[0] else "-"))
    say("HANDSHAKE_OK")

    if args.mode == "reset":
        raw_fd = socket.socket(fileno=conn.detach())
        raw_fd.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        raw_fd.close()
        say("RESET")
        return
    if args.mode == "http":
        head = b""
        while b"\r\n\r\n" not in head:
            try:
                chunk = conn.recv(65536)
            except (ssl.SSLEOFError, ConnectionResetError):
                say("EOF_WITHOUT_CLOSE_NOTIFY")
                return
            if not chunk:
                # The client left before asking anything.
                say("CLOSE_NOTIFY")
                return
            head += chunk
        say("REQUEST " + head.split(b"\r\n", 1)[0].decode("latin-1"))
        body = open(args.body, "rb").read() if args.body else b""
        conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n"
                     b"Content-Length: %d\r\n\r\n" % len(body) + body)
    if args.mode == "pieces":
        body = open(args.body, "rb").read()
        for at in range(0, len(body), args.piece):
            conn.sendall(body[at:at + args.piece])  # one record each
    read_until_closed(conn, echo=(args.mode == "echo"))


if __name__ == "__main__":
    main()
