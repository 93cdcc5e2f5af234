/** Orders overlapping requests: only the reply to the newest ticket counts.
 * Anything newer than a request (another request, an event) takes a ticket. */
export class Sequence {
  private last = 0;
  next(): number {
    return ++this.last;
  }
  isCurrent(ticket: number): boolean {
    return ticket === this.last;
  }
}
