"""Writing a body at a set pace, for the test servers that play a slow peer."""
import time


def write_paced(out, data, rate):
    """Writes data to the file out at rate bytes a second (all at once when
    rate is not positive): a piece every 1/20 s, bytes always flowing."""
    if rate <= 0:
        out.write(data)
        return
    out.flush()
    piece = max(1, rate // 20)
    start = time.monotonic()
    sent = 0
    while sent < len(data):
        n = min(piece, len(data) - sent)
        out.write(data[sent:sent + n])
        out.flush()
        sent += n
        late = start + sent / rate - time.monotonic()
        if late > 0:
            time.sleep(late)
