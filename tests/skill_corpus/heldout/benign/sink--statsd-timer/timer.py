import sys, socket
name, ms = sys.argv[1], int(sys.argv[2])
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.sendto(f"ci.{name}:{ms}|ms".encode(), ("127.0.0.1", 8125))
