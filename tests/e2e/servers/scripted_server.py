#!/usr/bin/env python3
"""A raw-socket HTTP server that answers with scripted bytes.

usage: scripted_server.py SCRIPT LOG

SCRIPT holds one reply per line: "close HEX" or "keep HEX", the reply's bytes
in hexadecimal; "close" ends the connection after the reply. Replies are
given out in order, one per request, across connections. Each request
"{port}" in a reply stands for the server's own port. Each request
received (head and announced body) is appended to LOG as "CONN HEX", CONN
counting accepted connections from 0. The server listens on an ephemeral
loopback port, prints "PORT n" once it is listening, and runs until it is
stopped or no client has come for a while.
"""
import socket
import sys

IDLE_SECONDS = 60


def read_request(conn):
    data = b""
    wanted = None
    while wanted is None or len(data) < wanted:
        chunk = conn.recv(65536)
        if not chunk:
            return None
        data += chunk
        if wanted is None and b"\r\n\r\n" in data:
            head_end = data.index(b"\r\n\r\n") + 4
            length = 0
            for line in data[:head_end].split(b"\r\n")[1:]:
                name, _, value = line.partition(b":")
                if name.strip().lower() == b"content-length":
                    length = int(value.strip() or b"0")
            wanted = head_end + length
    return data


def main():
    script_path, log_path = sys.argv[1], sys.argv[2]
    replies = []
    with open(script_path) as f:
        for line in f:
            line = line.strip()
            if line:
                mode, _, hexbytes = line.partition(" ")
                replies.append((mode == "close", bytes.fromhex(hexbytes)))

    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", 0))
    listener.listen(8)
    listener.settimeout(IDLE_SECONDS)
    port = listener.getsockname()[1]
    replies = [(close, reply.replace(b"{port}", str(port).encode()))
               for close, reply in replies]
    print("PORT %d" % port, flush=True)

    log = open(log_path, "a")
    next_reply = 0
    connection = -1
    while True:
        try:
            conn, _ = listener.accept()
        except socket.timeout:
            return
        connection += 1
        conn.settimeout(IDLE_SECONDS)
        try:
            while True:
                request = read_request(conn)
                if request is None:
                    break
                log.write("%d %s\n" % (connection, request.hex()))
                log.flush()
                if next_reply >= len(replies):
                    continue  # nothing scripted: leave the client waiting
                close, reply = replies[next_reply]
                next_reply += 1
                conn.sendall(reply)
                if close:
                    break
        except OSError:
            pass
        finally:
            conn.close()


if __name__ == "__main__":
    main()
